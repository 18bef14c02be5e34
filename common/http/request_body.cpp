#include "common/http/request_body.h"

#include <algorithm>

#include "common/http/http_error.h"

namespace irvo {

LimitedBody::int_type LimitedBody::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (exceeded_ || finished_) {
        return traits_type::eof();
    }
    // One byte past the cap tells a body of exactly `limit` bytes from a larger one.
    const std::uint64_t room = limit_ + 1 - taken_;
    const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof buffer_, room));
    source_.read(buffer_, wanted);
    const std::streamsize got = source_.gcount();
    if (source_.bad()) {
        broken_ = true;
        return traits_type::eof();
    }
    if (got <= 0) {
        finished_ = true;
        return traits_type::eof();
    }
    taken_ += static_cast<std::uint64_t>(got);
    if (taken_ > limit_) {
        exceeded_ = true;
        return traits_type::eof();
    }
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(*gptr());
}

std::string read_body_text(std::istream& source, std::uint64_t limit) {
    LimitedBody limited(source, limit);
    std::istream in(&limited);
    std::string text;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    if (limited.exceeded()) {
        throw PayloadTooLarge();
    }
    if (limited.broken()) {
        throw HttpError(400, "Incomplete request body");
    }
    return text;
}

bool drain_body(LimitedBody& body) {
    std::istream in(&body);
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    }
    return !body.exceeded() && !body.broken();
}

}  // namespace irvo
