#include "tarvel/core/core.h"
#include "common/log.h"

namespace irvo::core {
namespace {

HttpOptions cloud_http_options(const CloudCallOptions& options) {
    HttpOptions http;
    http.connect_timeout = options.connect_timeout.value_or(options.timeout);
    http.read_timeout = options.timeout;
    http.total_timeout = options.timeout;
    http.bearer_key = options.key;
    http.headers = options.headers;
    http.max_body_bytes = options.max_answer_bytes;
    http.cancelled = options.cancelled;
    http.body_sink = options.body_sink;
    return http;
}

// Throws ConversationDeleted when `conversation` (the turn's, or null) has been deleted; `when`
// says at which step of the request, for the log.
void refuse_if_deleted(const ConversationMark* conversation, std::string_view method, const std::string& url,
                       std::string_view when) {
    if (conversation == nullptr || !conversation->deleted()) return;
    // The URL is logged without its query, as the HTTP client's errors name it.
    const std::string where = url.substr(0, url.find('?'));
    log_line("[CLOUD] conversation " + std::to_string(conversation->conversation_id().value()) + " was deleted " +
             std::string(when) + ": " + std::string(method) + " " + where);
    throw ConversationDeleted(conversation->conversation_id());
}

// The one road of every cloud request: the turn's conversation looked at before the request is
// sent, while it is under way and once it is answered.
template <typename Body>
CloudAnswer send(std::string_view method, const std::string& url, const Body& body, std::string_view content_type,
                 const CloudCallOptions& options) {
    const std::shared_ptr<const ConversationMark> conversation = TurnCloudScope::current();
    refuse_if_deleted(conversation.get(), method, url, "before the request: it is not sent");
    HttpOptions http = cloud_http_options(options);
    if (conversation) {
        http.cancelled = [conversation, theirs = options.cancelled] {
            return conversation->deleted() || (theirs && theirs());
        };
    }
    std::optional<HttpResponse> response;
    try {
        response = http_request(method, url, body, content_type, http);
    } catch (const HttpClientError&) {
        refuse_if_deleted(conversation.get(), method, url, "while the request was under way: it is abandoned");
        throw;
    }
    refuse_if_deleted(conversation.get(), method, url, "while the request was answered: the answer is dropped");
    return CloudAnswer(std::move(*response));
}

}  // namespace

std::string cloud_url(std::string_view path) {
    return settings().CLOUD_BASE_URL + std::string(path);
}

CloudAnswer cloud_request(std::string_view method, const std::string& url, const std::optional<std::string>& json_text,
                          const CloudCallOptions& options) {
    if (json_text) {
        return send(method, url, *json_text, "application/json", options);
    }
    return send(method, url, std::string(), "", options);
}

CloudAnswer cloud_request(std::string_view method, const std::string& url, const HttpRequestBody& json_body,
                          const CloudCallOptions& options) {
    return send(method, url, json_body, "application/json", options);
}

CloudAnswer cloud_call(std::string_view method, std::string_view path, const std::optional<Json>& body,
                       const CloudCallOptions& options) {
    const std::optional<std::string> json_text = body ? std::optional(dumps_ascii(*body)) : std::nullopt;
    return cloud_request(method, cloud_url(path), json_text, options);
}

}  // namespace irvo::core
