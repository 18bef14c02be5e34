/*
 * Submits a video job and turns the response into a record. The fields are built once, all as
 * text, then sent as a multipart form when there are image bytes and as JSON otherwise. Both roads
 * meet at the same status check and answer parsing. Exceptions thrown while encoding, sending or
 * parsing end in one catch, which makes them failure records.
 */
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/StringPartSource.h>

#include <sstream>

#include "embrix/services/video_api/uncalled/uncalled.h"
#include "embrix/services/video_api/uncalled/video_api_internal.h"

namespace irvo::services {
namespace {

constexpr std::chrono::seconds kCreateTimeout{60};

// The fields as a multipart form with the image as the part "input_reference".
std::pair<std::string, std::string> multipart_body(const Json& fields, const std::string& image) {
    Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
    for (const auto& [name, value] : fields.items()) {
        // Reading a value as a string throws for other JSON types, so each field must already be
        // text.
        form.set(name, value.get<std::string>());
    }
    // The form takes ownership of the part source and deletes it.
    form.addPart("input_reference", new Poco::Net::StringPartSource(image, "image/jpeg", "image.jpg"));
    std::ostringstream body;
    form.write(body);
    // The boundary is read after write(), which generates it when none was set.
    return {body.str(), "multipart/form-data; boundary=" + form.boundary()};
}

}  // namespace

Json create_video(const std::string& api_key, const std::string& prompt, const std::string& model,
                  const std::string& size, std::int64_t seconds, const std::optional<std::string>& input_image) {
    try {
        const Json fields = {
            {"prompt", prompt}, {"model", model}, {"size", size}, {"seconds", std::to_string(seconds)}};
        const HttpOptions options = video_api::api_options(api_key, kCreateTimeout);
        HttpResponse response;
        // An empty string counts as no image.
        if (input_image && !input_image->empty()) {
            const auto [body, content_type] = multipart_body(fields, *input_image);
            response = http_request("POST", SORA_BASE_URL(), body, content_type, options);
        } else {
            response = http_post_json(SORA_BASE_URL(), dumps_ascii(fields), options);
        }
        if (response.status >= 400) {
            return video_api::failure_record("Sora API error " + std::to_string(response.status) + ": " +
                                             response.body);
        }
        const Json answer = video_api::answer_object(response);
        // A missing id still gives ok true, with a null "video_id".
        return Json{{"ok", true},
                    {"video_id", answer.contains("id") ? answer.at("id") : Json(nullptr)},
                    {"status", answer.contains("status") ? answer.at("status") : Json("queued")},
                    {"progress", answer.contains("progress") ? answer.at("progress") : Json(0)}};
    } catch (const std::exception& failure) {
        return video_api::failure_record(failure.what());
    }
}

}  // namespace irvo::services
