/*
 * Sends one user message to the cloud chat path and gives back the HTTP status with the reply
 * text. A status other than 200 comes back with an empty reply, while a 200 answer of the wrong
 * shape throws, so callers have to handle both.
 */
#include <chrono>
#include <stdexcept>

#include "tarvel/core/core.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "common/text/utf8_decode.h"

namespace irvo::wsmemory {
namespace {

constexpr std::chrono::seconds kHaikuTimeout{30};

}  // namespace

HaikuAnswer ask_haiku(const std::string& prompt, const std::string& model,
                      const std::optional<std::string>& local_api_key) {
    Json body = Json::object();
    // JSON text has to be valid UTF-8, so the prompt goes through the replacing decoder first.
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", decode_utf8_replace(prompt)}}});
    body["model"] = model;
    body["pack_id"] = "code";

    const core::CloudAnswer answer(core::cloud_call("POST", core::kCloudChatPath, body,
                                                    core::CloudCallOptions(kHaikuTimeout, local_api_key.value_or(""))));

    HaikuAnswer result{answer.status(), ""};
    if (answer.status() != 200) return result;
    if (!answer.json().is_object()) throw std::runtime_error("the cloud answer is not a JSON object");
    // A missing or falsy reply is no error and leaves the text empty.
    if (const Json* reply = answer.reply(); reply && json_truthy(*reply)) {
        if (!reply->is_string()) throw std::runtime_error("the cloud answer's reply is not text");
        result.reply = reply->get<std::string>();
    }
    return result;
}

}  // namespace irvo::wsmemory
