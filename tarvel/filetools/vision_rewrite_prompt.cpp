/*
 * Checks a request to rewrite a prompt from a text and pictures, relays it to the cloud and
 * returns the answer. Both parts are required, and a missing one is a 400 before anything is sent.
 */
#include "tarvel/filetools/filetools.h"
#include "tarvel/filetools/image_relay_internal.h"
#include "tarvel/core/core.h"
#include "common/http/http_error.h"
#include "common/text/white_space.h"

namespace irvo::filetools {

Json vision_rewrite_prompt(const Json& body) {
    // As the image route: a text that is not text fails with the generic 500 (json_text).
    const std::string user_text = trim(json_text(body, "user_text"));
    // Absent or empty becomes an empty list, so one test below covers that and a value of another
    // type.
    const Json images = json_is_empty(body, "images") ? Json::array() : body.at("images");
    if (user_text.empty()) {
        throw HttpError(400, "user_text is required");
    }
    if (!images.is_array() || images.empty()) {
        throw HttpError(400, "images[] is required");
    }
    const Json answer =
        relay_to_cloud(core::kCloudVisionRewritePromptPath, Json{{"user_text", user_text}, {"images", images}},
                       kVisionTimeout, kMaxVisionAnswerBytes, "Cloud vision request failed: ");
    // An empty answer such as null becomes {}.
    return json_truthy(answer) ? answer : Json::object();
}

}  // namespace irvo::filetools
