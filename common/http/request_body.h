#pragma once

#include <cstdint>
#include <exception>
#include <streambuf>
#include <string>

#include "common/http/body_reader.h"

namespace irvo {

// A request body as a stream, for readers that take one (multipart forms), through a cap: past
// `limit` bytes it reports the end of the stream and remembers that the body was too large. A
// failure of the body (broken chunks, a lost client) also ends the stream; the caller rethrows it
// once its reader has given up.
class LimitedBody : public std::streambuf {
public:
    LimitedBody(BodyReader& body, std::uint64_t limit) : body_(body), limit_(limit) {}

    bool exceeded() const { return exceeded_; }
    void rethrow_failure() const;

protected:
    int_type underflow() override;

private:
    BodyReader& body_;
    std::uint64_t limit_;
    std::uint64_t taken_ = 0;
    bool exceeded_ = false;
    std::exception_ptr failure_;
    char buffer_[65536];
};

// The whole body as bytes, held in one buffer of its size. Throws PayloadTooLarge past `limit`
// (before reading anything when the declared length is over it), and what BodyReader::read
// throws.
std::string read_body_text(BodyReader& body, std::uint64_t limit);

// Reads and drops what is left of a body, within the cap; then rethrows a failure of the body.
void drain_body(LimitedBody& body);

}  // namespace irvo
