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

CloudAnswer cloud_request(std::string_view method, const std::string& url, const std::optional<std::string>& json_text,
                          const CloudCallOptions& options) {
    const HttpOptions http = cloud_http_options(options);
    if (json_text) {
        return CloudAnswer(http_request(method, url, *json_text, "application/json", http));
    }
    return CloudAnswer(http_request(method, url, "", "", http));
}

CloudAnswer cloud_request(std::string_view method, const std::string& url, const HttpRequestBody& json_body,
                          const CloudCallOptions& options) {
    return CloudAnswer(http_request(method, url, json_body, "application/json", cloud_http_options(options)));
}

CloudAnswer cloud_call(std::string_view method, std::string_view path, const std::optional<Json>& body,
                       const CloudCallOptions& options) {
    const std::optional<std::string> json_text = body ? std::optional(dumps_ascii(*body)) : std::nullopt;
    return cloud_request(method, cloud_url(path), json_text, options);
}

}  // namespace irvo::core
