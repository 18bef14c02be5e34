#include <chrono>
#include <stdexcept>

#include "tarvel/core/core.h"
#include "tarvel/memory/memory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "common/http_client/http_client.h"
#include "common/text/text.h"

namespace irvo::wsmemory {
namespace {

constexpr std::chrono::seconds kHaikuTimeout{30};

}  // namespace

HaikuAnswer ask_haiku(const std::string& prompt, const std::string& model,
                      const std::optional<std::string>& local_api_key, const std::function<bool()>& cancelled) {
    Json body = Json::object();
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", decode_utf8_replace(prompt)}}});
    body["model"] = model;
    body["pack_id"] = "code";

    HttpOptions options = memory::cloud_call_options(kHaikuTimeout, local_api_key.value_or(""));
    options.cancelled = cancelled;
    const HttpResponse response =
        http_post_json(core::settings().CLOUD_BASE_URL + "/api/local/chat", dumps_ascii(body), options);

    HaikuAnswer answer{response.status, ""};
    if (response.status != 200) return answer;
    const Json parsed = parse_json(response.body);
    if (!parsed.is_object()) throw std::runtime_error("the cloud answer is not a JSON object");
    if (!json_is_empty(parsed, "reply")) {
        if (!parsed.at("reply").is_string()) throw std::runtime_error("the cloud answer's reply is not text");
        answer.reply = parsed.at("reply").get<std::string>();
    }
    return answer;
}

}  // namespace irvo::wsmemory
