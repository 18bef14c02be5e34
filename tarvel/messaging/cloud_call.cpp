/*
 * Sends JSON requests to a path of the cloud service and reads the answers back, either parsed
 * whole or as a short text prefix.
 */
#include "tarvel/core/core.h"
#include "tarvel/messaging/messaging_internal.h"
#include "common/text/text.h"

namespace irvo::messaging {

HttpResponse cloud_call(std::string_view method, const std::string& path, const std::optional<std::string>& key,
                        std::chrono::seconds timeout, const std::optional<Json>& json_body,
                        const HttpHeaders& extra_headers) {
    core::CloudCallOptions options(timeout, key.value_or(""));
    options.headers = extra_headers;
    // An absent body stays absent, while a present JSON null still counts as a body and is
    // serialized.
    const std::optional<std::string> json_text = json_body ? std::optional(dumps_ascii(*json_body)) : std::nullopt;
    return core::cloud_request(method, core::cloud_url(path), json_text, options);
}

Json answer_json(const HttpResponse& answer) {
    return parse_json(answer.body);
}

std::string body_prefix(const HttpResponse& answer, std::size_t n) {
    // Decoding comes before the cut, so n counts code points and no character is split.
    return cp_prefix(decode_utf8_replace(answer.body), n);
}

}  // namespace irvo::messaging
