#include <chrono>
#include <stdexcept>

#include "tarvel/core/core.h"
#include "tarvel/memory/memory.h"
#include "tarvel/storage/storage.h"
#include "common/http_client/http_client.h"
#include "common/json/json.h"
#include "common/text/text.h"

namespace irvo::memory {
namespace {

constexpr std::chrono::seconds kChatTimeout{320};

// The description of a failed call: the answer's `detail`, else its `error`, else the raw text.
std::string error_detail(const std::string& body_text) {
    const std::optional<Json> answer = try_parse_json(body_text);
    if (!answer || !answer->is_object()) {
        return body_text;
    }
    if (!json_is_empty(*answer, "detail")) {
        return py_str((*answer)["detail"]);
    }
    if (!json_is_empty(*answer, "error")) {
        return py_str((*answer)["error"]);
    }
    return body_text;
}

}  // namespace

std::string _cloud_llm_text(std::int64_t user_id, std::string_view system, std::string_view user_text,
                            std::string_view mode) {
    const std::optional<storage::LocalSettings> settings = storage::get_local_settings(user_id);
    const std::string key = settings && settings->local_api_key ? *settings->local_api_key : std::string();
    if (key.empty()) {
        throw std::runtime_error("No cloud API key stored for user " + std::to_string(user_id));
    }

    const core::Settings& config = core::settings();
    Json body = Json::object();
    body["messages"] = Json::array({
        Json{{"role", "system"}, {"content", decode_utf8_replace(system)}},
        Json{{"role", "user"}, {"content", decode_utf8_replace(user_text)}},
    });
    body["mode"] = decode_utf8_replace(mode);
    body["pack_id"] = config.ACTIVE_PACK_ID;

    HttpOptions options = cloud_call_options(kChatTimeout, key);
    options.headers = {{"Accept", "application/json"}};
    const HttpResponse response =
        http_post_json(config.CLOUD_BASE_URL + "/api/local/chat", dumps_ascii(body), options);

    if (response.status / 100 != 2) {
        throw std::runtime_error("Cloud LLM error (" + std::to_string(response.status) +
                                 "): " + answer_excerpt(error_detail(decode_utf8_replace(response.body))));
    }

    Json answer = parse_json(response.body);
    if (!json_truthy(answer)) {
        answer = Json::object();
    }
    if (!answer.is_object()) {
        throw std::runtime_error("Cloud LLM answer is not a JSON object");
    }
    std::string reply;
    if (!json_is_empty(answer, "reply")) {
        const Json& value = answer["reply"];
        if (!value.is_string()) {
            throw std::runtime_error("Cloud LLM answer's reply is not text");
        }
        reply = value.get<std::string>();
    }
    return trim(strip_final_answer_prefix(trim(reply)));
}

}  // namespace irvo::memory
