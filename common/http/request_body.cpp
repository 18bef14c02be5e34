/*
 * Takes a request body under a byte cap, either as a stream refilled on demand or as one string.
 * The stream ends early on a large or broken body and keeps the reason in its state, so its caller
 * asks for it after reading. The string reader throws instead.
 */
#include "common/http/request_body.h"

#include <algorithm>
#include <istream>

#include "common/http/http_error.h"

namespace irvo {

LimitedBody::int_type LimitedBody::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (exceeded_ || failure_) {
        return traits_type::eof();
    }
    // One byte past the cap tells a body of exactly `limit` bytes from a larger one.
    const std::uint64_t room = limit_ + 1 - taken_;
    std::size_t got = 0;
    try {
        got = body_.read(buffer_, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer_, room)));
    } catch (...) {
        // Kept rather than thrown: std::istream would swallow the exception and only set badbit.
        failure_ = std::current_exception();
        return traits_type::eof();
    }
    if (got == 0) {
        return traits_type::eof();
    }
    taken_ += got;
    // With a limit of 10, an 11-byte body arriving in one read hands nothing to the reader, not
    // even the first 10 bytes.
    if (taken_ > limit_) {
        exceeded_ = true;
        return traits_type::eof();
    }
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(*gptr());
}

void LimitedBody::rethrow_failure() const {
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

std::string read_body_text(BodyReader& body, std::uint64_t limit) {
    std::string text;
    if (const auto length = body.declared_length()) {
        if (*length > limit) {
            throw PayloadTooLarge(limit);
        }
        text.resize(static_cast<std::size_t>(*length));
        for (std::size_t filled = 0; filled < text.size();) {
            const std::size_t got = body.read(text.data() + filled, text.size() - filled);
            if (got == 0) {
                throw HttpError(400, "Incomplete request body");
            }
            filled += got;
        }
        return text;
    }
    char chunk[65536];
    for (std::size_t got; (got = body.read(chunk, sizeof chunk)) > 0;) {
        if (text.size() + got > limit) {
            throw PayloadTooLarge(limit);
        }
        text.append(chunk, got);
    }
    return text;
}

void drain_body(LimitedBody& body) {
    std::istream in(&body);
    char chunk[65536];
    // A short last read sets failbit but leaves gcount above 0; the pass after it reads nothing
    // and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    }
    body.rethrow_failure();
}

}  // namespace irvo
