#include "tarvel/core/core.h"
#include "tarvel/memory/memory.h"
#include "tarvel/messaging/messaging_internal.h"
#include "common/text/text.h"

namespace irvo::messaging {

HttpResponse cloud_call(std::string_view method, const std::string& path, const std::optional<std::string>& key,
                        std::chrono::seconds timeout, const std::optional<Json>& json_body,
                        const HttpHeaders& extra_headers) {
    HttpOptions options = memory::cloud_call_options(timeout, key.value_or(""));
    options.headers = extra_headers;
    const std::string url = core::settings().CLOUD_BASE_URL + path;
    if (json_body) {
        return http_request(method, url, dumps_ascii(*json_body), "application/json", options);
    }
    return http_request(method, url, "", "", options);
}

Json answer_json(const HttpResponse& answer) { return parse_json(answer.body); }

std::string body_prefix(const HttpResponse& answer, std::size_t n) {
    return cp_prefix(decode_utf8_replace(answer.body), n);
}

}  // namespace irvo::messaging
