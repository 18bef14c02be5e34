/*
 * Builds the failures that handlers and the server throw. Each kind fixes its status and passes
 * its detail to HttpError, which keeps the JSON for the answer and a text form of it for what().
 */
#include "common/http/http_error.h"

#include <utility>

#include "common/json/json.h"

namespace irvo {
namespace {

std::string describe(const nlohmann::ordered_json& detail) {
    if (detail.is_string()) {
        return detail.get<std::string>();
    }
    // Building the exception must not fail because its detail cannot be written, so a fixed text
    // stands in.
    try {
        return dumps_compact(detail);
    } catch (const JsonWriteError&) {
        return "(detail not writable as JSON)";
    }
}

}  // namespace

// The base is initialised before the members, so describe reads the detail while it is still
// whole, before the move empties it.
HttpError::HttpError(int status, nlohmann::ordered_json detail)
    : std::runtime_error(describe(detail)), status_(status), detail_(std::move(detail)) {}

// Appends without looking for the name, so a header added twice is kept twice.
HttpError& HttpError::with_header(std::string name, std::string value) {
    headers_.emplace_back(std::move(name), std::move(value));
    return *this;
}

HttpError service_unavailable(nlohmann::ordered_json detail, std::chrono::seconds retry_after) {
    HttpError error(503, std::move(detail));
    error.with_header("Retry-After", std::to_string(retry_after.count()));
    return error;
}

RequestValidationError::RequestValidationError(nlohmann::ordered_json errors) : HttpError(422, std::move(errors)) {}

PayloadTooLarge::PayloadTooLarge(std::uint64_t limit_bytes)
    : HttpError(413, "Request body too large: the limit of this route is " + byte_size_text(limit_bytes)) {}

// Units are tried from the largest down, and only an exact multiple is taken: 104857600 gives "100
// MiB", 1536 gives "1536 bytes" and 0 gives "0 bytes".
std::string byte_size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kKib = 1024;
    constexpr std::uint64_t kMib = kKib * kKib;
    constexpr std::uint64_t kGib = kMib * kKib;
    if (bytes >= kGib && bytes % kGib == 0) {
        return std::to_string(bytes / kGib) + " GiB";
    }
    if (bytes >= kMib && bytes % kMib == 0) {
        return std::to_string(bytes / kMib) + " MiB";
    }
    if (bytes >= kKib && bytes % kKib == 0) {
        return std::to_string(bytes / kKib) + " KiB";
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

BadFrame::BadFrame(std::string detail, int status) : HttpError(status, std::move(detail)) {}

}  // namespace irvo
