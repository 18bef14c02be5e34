#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace irvo {

// A failure that a route handler raises on purpose. The server answers it with `status` and the
// JSON object {"detail": detail}; the detail is usually a text, but any JSON value is allowed.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, nlohmann::ordered_json detail);

    int status() const noexcept { return status_; }
    const nlohmann::ordered_json& detail() const noexcept { return detail_; }
    // Headers the answer carries besides its body (a Retry-After, say).
    const std::vector<std::pair<std::string, std::string>>& headers() const noexcept { return headers_; }
    HttpError& with_header(std::string name, std::string value);

private:
    int status_;
    nlohmann::ordered_json detail_;
    std::vector<std::pair<std::string, std::string>> headers_;
};

// The server is too busy to take the request now: answered 503 with `detail` and a Retry-After
// header telling the client how many seconds to wait before it asks again.
HttpError service_unavailable(nlohmann::ordered_json detail, std::chrono::seconds retry_after);

// The declared inputs of a request do not fit: answered 422 with the list of failing inputs.
class RequestValidationError : public HttpError {
public:
    explicit RequestValidationError(nlohmann::ordered_json errors);
};

// The request body is larger than the route accepts: answered 413 with the route's limit named
// ("Request body too large: the limit of this route is 100 MiB"), and the connection closes
// without reading the rest of the body.
class PayloadTooLarge : public HttpError {
public:
    explicit PayloadTooLarge(std::uint64_t limit_bytes);
};

// A size as people read it: "100 MiB", "64 KiB", "1000 bytes" (the largest unit that divides it).
std::string byte_size_text(std::uint64_t bytes);

// The request breaks HTTP/1.1 message framing (RFC 9112): answered with `status` (400, or 501
// for a transfer coding the server cannot decode), and the connection closes, since nothing
// after it can be trusted to start the next request.
class BadFrame : public HttpError {
public:
    explicit BadFrame(std::string detail, int status = 400);
};

}  // namespace irvo
