#include <cmath>

#include "tarvel/core/core.h"
#include "tarvel/filetools/filetools.h"
#include "tarvel/filetools/image_relay_internal.h"
#include "tarvel/projects/projects.h"
#include "common/base64/base64.h"
#include "common/files/files.h"
#include "common/http/http_error.h"
#include "common/text/parse_int.h"
#include "common/text/white_space.h"

namespace irvo::filetools {
namespace {

constexpr std::chrono::seconds kImageTimeout{320};
// The most images one request makes.
constexpr std::int64_t kMaxImages = 10;

// The number of images, 1 to kMaxImages: false-like values count as 1, fractions are cut toward zero
// and texts holding a whole number are read; anything else fails (answered 500).
std::int64_t image_count(const Json& body) {
    if (json_is_empty(body, "n")) {
        return 1;
    }
    const Json& value = body.at("n");
    std::int64_t n = 0;
    if (value.is_boolean()) {
        n = 1;
    } else if (value.is_number_integer()) {
        n = value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxImages)
                ? kMaxImages
                : value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number)) {
            throw std::invalid_argument("n must be a whole number");
        }
        n = number > kMaxImages ? kMaxImages : number < 1 ? 0 : static_cast<std::int64_t>(std::trunc(number));
    } else if (value.is_string()) {
        n = parse_int(value.get<std::string>());
    } else {
        throw std::invalid_argument("n must be a whole number");
    }
    return std::clamp<std::int64_t>(n, 1, kMaxImages);
}

// The Base64 images of the answer: `b64_images` when it is a non-empty list, else the non-blank
// `b64_json` texts of the `data` objects when `data` is a list, else `b64_images` as it is.
Json image_list(const Json& answer) {
    const Json b64_images = answer.contains("b64_images") ? answer.at("b64_images") : Json(nullptr);
    if (b64_images.is_array() && !b64_images.empty()) {
        return b64_images;
    }
    if (answer.contains("data") && answer.at("data").is_array()) {
        Json images = Json::array();
        for (const Json& item : answer.at("data")) {
            if (item.is_object() && item.contains("b64_json") && item.at("b64_json").is_string() &&
                !trim(item.at("b64_json").get<std::string>()).empty()) {
                images.push_back(item.at("b64_json"));
            }
        }
        return images;
    }
    return b64_images;
}

}  // namespace

Json images_generate(const Json& body) {
    if (core::settings().ACTIVE_PACK.id == "code") {
        throw HttpError(400, "Image generation is not available in Code Pack");
    }
    // json_text, not the routes' body_text: a prompt that is not text fails with the generic 500,
    // not a 400.
    const std::string prompt = trim(json_text(body, "prompt"));
    if (prompt.empty()) {
        throw HttpError(400, "prompt is required");
    }
    const std::int64_t n = image_count(body);
    const Json images = json_is_empty(body, "images") ? Json::array() : body.at("images");

    Json answer = relay_to_cloud(core::kCloudImagesGeneratePath, Json{{"prompt", prompt}, {"n", n}, {"images", images}},
                                 kImageTimeout, kMaxImageAnswerBytes, "Cloud image request failed: ");
    if (!json_truthy(answer)) {
        answer = Json::object();
    }
    if (!answer.is_object()) {
        throw std::runtime_error("the cloud's image answer is not an object");
    }

    const Json list = image_list(answer);
    if (list.is_array() && !list.empty()) {
        std::filesystem::create_directories(core::settings().PICTURES_DIR);
        make_folders_nofollow(core::settings().PICTURES_DIR, "images");
        Json urls = Json::array();
        for (std::size_t position = 0; position < list.size(); ++position) {
            const Json& item = list[position];
            if (!item.is_string() || trim(item.get<std::string>()).empty()) {
                continue;
            }
            const std::optional<std::string> bytes = base64_decode_lenient(item.get<std::string>());
            // Only pictures are kept under an image name.
            if (!bytes || projects::image_media_type(*bytes).empty()) {
                continue;
            }
            try {
                urls.push_back(save_generated_image(*bytes, position));
            } catch (const std::exception&) {
                continue;
            }
        }
        if (urls.empty()) {
            throw HttpError(502, "Failed to save generated images locally");
        }
        answer["urls"] = urls;
    }
    return Json{{"ok", true},
                {"model", json_is_empty(answer, "model") ? Json(core::kImageGenerationModel) : answer.at("model")},
                {"n", n},
                {"urls", json_is_empty(answer, "urls") ? Json::array() : answer.at("urls")}};
}

}  // namespace irvo::filetools
