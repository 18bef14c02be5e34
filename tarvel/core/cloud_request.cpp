#include "tarvel/core/core.h"

namespace irvo::core {

std::string cloud_url(std::string_view path) {
    return settings().CLOUD_BASE_URL + std::string(path);
}

HttpOptions cloud_http_options(const CloudCallOptions& options) {
    HttpOptions http;
    http.connect_timeout = options.connect_timeout.value_or(options.timeout);
    http.read_timeout = options.timeout;
    http.total_timeout = options.timeout;
    http.bearer_key = options.key;
    http.headers = options.headers;
    http.max_body_bytes = options.max_answer_bytes;
    http.cancelled = options.cancelled;
    return http;
}

HttpResponse cloud_request(std::string_view method, const std::string& url, const std::optional<std::string>& json_text,
                           const CloudCallOptions& options) {
    const HttpOptions http = cloud_http_options(options);
    if (json_text) {
        return http_request(method, url, *json_text, "application/json", http);
    }
    return http_request(method, url, "", "", http);
}

HttpResponse cloud_post_json(std::string_view path, const Json& body, const CloudCallOptions& options) {
    return cloud_request("POST", cloud_url(path), dumps_ascii(body), options);
}

}  // namespace irvo::core
