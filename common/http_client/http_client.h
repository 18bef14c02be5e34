#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace irvo {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpOptions {
    std::chrono::milliseconds connect_timeout{10000};
    // Longest wait for each read (and write) on the connection, not for the whole answer.
    std::chrono::milliseconds read_timeout{60000};
    // Sent as "Authorization: Bearer <key>" when not empty. Never written to logs or errors.
    std::string bearer_key;
    // Further request headers; each replaces a header of the same name.
    HttpHeaders headers;
    // Longest time for the whole exchange, from the connect to the answer's last byte, so that a
    // server sending its answer a little at a time cannot stretch it (Kind::Timeout). Checked
    // every 50 ms, so the request ends within that much after it. Zero: none.
    std::chrono::milliseconds total_timeout{0};
    // Largest answer body read (Kind::TooLarge beyond it). Zero: no limit.
    std::size_t max_body_bytes = 0;
    // Asked several times a second, on another thread, while the request is under way; true
    // abandons it at once (Kind::Cancelled). It must be safe to call from any thread.
    std::function<bool()> cancelled;
    // When set, the body of an answer with status 200 is handed to it piece by piece as it
    // arrives, instead of being kept in HttpResponse::body (bodies of other statuses are kept as
    // usual); max_body_bytes counts these pieces too. A failure it throws ends the request and
    // passes on unchanged.
    std::function<void(std::string_view piece)> body_sink;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;
};

// The most characters of a failed answer's text that an error shown to the user carries.
inline constexpr std::size_t kAnswerExcerptChars = 300;

// A failed answer's text as an error shows it: on one line (one_line), at most
// kAnswerExcerptChars characters, "…" marking a cut. An error page never reaches the user whole.
std::string answer_excerpt(std::string_view text);

// Every failure to get an answer. Answers with any status code, 4xx and 5xx included, are
// returned, not thrown. Messages name the method and the URL without its query.
class HttpClientError : public std::runtime_error {
public:
    enum class Kind {
        BadUrl,      // not an http:// or https:// URL with a host
        BadRequest,  // a header name or value that cannot be sent (line breaks, NUL), a body not of
                     // its announced length
        Connect,     // host not found, connection refused or reset, network down
        Timeout,     // connect or read time-out
        Tls,         // handshake failure, untrusted certificate, host name mismatch
        Protocol,    // the server's answer is malformed or ends early
        TooLarge,    // the answer's body is larger than HttpOptions::max_body_bytes
        Cancelled,   // HttpOptions::cancelled said to stop waiting
    };

    HttpClientError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// A request body written as it goes out, for one too large to hold whole beside what it is
// written from: its length, announced before it is sent, and a function that hands `put` its
// bytes in order, `length` of them. A body that hands on more or fewer fails the request
// (Kind::BadRequest) before the server has it whole; its connection is reset without waiting
// for an answer.
struct HttpRequestBody {
    std::uint64_t length = 0;
    std::function<void(const std::function<void(std::string_view)>& put)> write;
};

// One request on a fresh connection. HTTPS verifies the server's certificate against the
// system's trusted roots (SSL_CERT_FILE / SSL_CERT_DIR when set) and checks its host name. The
// first HTTPS request makes the verifying client context; from then on it is also the process's
// default for HTTPS connections opened without a context of their own.
// A request given up before its body went out whole and its answer was read (a time-out, the
// caller's stop, any failure) ends its connection with a reset: what is still queued of the body
// is dropped, never sent. Other requests close their connection in order.
// `content_type` is sent only when a body is sent (not empty, or the method is POST/PUT/PATCH).
HttpResponse http_request(std::string_view method, const std::string& url, const std::string& body,
                          std::string_view content_type, const HttpOptions& options);

// http_request with a body written as it goes out.
HttpResponse http_request(std::string_view method, const std::string& url, const HttpRequestBody& body,
                          std::string_view content_type, const HttpOptions& options);

inline HttpResponse http_get(const std::string& url, const HttpOptions& options = {}) {
    return http_request("GET", url, "", "", options);
}

// POST of JSON text already written in the form the caller needs.
inline HttpResponse http_post_json(const std::string& url, const std::string& json_text,
                                   const HttpOptions& options = {}) {
    return http_request("POST", url, json_text, "application/json", options);
}

}  // namespace irvo
