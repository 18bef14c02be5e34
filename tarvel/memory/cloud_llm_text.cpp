/*
 * Sends one system and one user message to the cloud chat endpoint and returns the reply as
 * trimmed text. The first function looks up the user's stored key and hands it to the second,
 * which makes the call; a caller that already holds a key can start there. A missing key, a failed
 * call or an answer of the wrong shape is thrown as a runtime error, while an absent reply comes
 * back as an empty string.
 */
#include <chrono>
#include <stdexcept>

#include "tarvel/core/core.h"
#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "common/json/json.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::memory {
namespace {

constexpr std::chrono::seconds kChatTimeout{320};

}  // namespace

std::string _cloud_llm_text(UserId user_id, std::string_view system, std::string_view user_text,
                            std::string_view mode) {
    return _cloud_llm_text_with_key(user_id, stored_cloud_key(user_id), system, user_text, mode);
}

std::string _cloud_llm_text_with_key(UserId user_id, const std::string& key, std::string_view system,
                                     std::string_view user_text, std::string_view mode) {
    // Checked before the body is built, so no request goes out without a key.
    if (key.empty()) {
        throw std::runtime_error("No cloud API key stored for user " + std::to_string(user_id.value()));
    }

    const core::Settings& config = core::settings();
    Json body = Json::object();
    // Invalid UTF-8 is replaced first, since JSON strings must be valid Unicode.
    body["messages"] = Json::array({
        Json{{"role", "system"}, {"content", decode_utf8_replace(system)}},
        Json{{"role", "user"}, {"content", decode_utf8_replace(user_text)}},
    });
    body["mode"] = decode_utf8_replace(mode);
    body["pack_id"] = config.ACTIVE_PACK_ID;

    core::CloudCallOptions options(kChatTimeout, key);
    options.headers = {{"Accept", "application/json"}};
    const core::CloudAnswer answer(core::cloud_call("POST", core::kCloudChatPath, body, options));

    if (!answer.success()) {
        throw std::runtime_error("Cloud LLM error (" + std::to_string(answer.status()) +
                                 "): " + answer.failure_detail());
    }

    const Json& parsed = answer.json();
    // Only a truthy answer of another type is refused here; a falsy one goes on to the reply
    // lookup.
    if (json_truthy(parsed) && !parsed.is_object()) {
        throw std::runtime_error("Cloud LLM answer is not a JSON object");
    }
    std::string reply;
    if (const Json* value = answer.reply(); value && json_truthy(*value)) {
        if (!value->is_string()) {
            throw std::runtime_error("Cloud LLM answer's reply is not text");
        }
        reply = value->get<std::string>();
    }
    // The inner trim brings the prefix to the very start, where it can be recognised; the outer
    // one removes white space left behind it.
    return trim(strip_final_answer_prefix(trim(reply)));
}

}  // namespace irvo::memory
