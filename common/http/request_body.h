#pragma once

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>

namespace irvo {

// Reads a request body through a cap: past `limit` bytes it reports the end of the stream and
// remembers that the body was too large.
class LimitedBody : public std::streambuf {
public:
    LimitedBody(std::istream& source, std::uint64_t limit) : source_(source), limit_(limit) {}

    bool exceeded() const { return exceeded_; }
    bool broken() const { return broken_; }      // the body stopped before its end (time-out, reset)

protected:
    int_type underflow() override;

private:
    std::istream& source_;
    std::uint64_t limit_;
    std::uint64_t taken_ = 0;
    bool exceeded_ = false;
    bool finished_ = false;
    bool broken_ = false;
    char buffer_[65536];
};

// The whole body as bytes. Throws PayloadTooLarge past `limit`.
std::string read_body_text(std::istream& source, std::uint64_t limit);

// Reads and drops what is left of a body, within the cap; true when it all fit.
bool drain_body(LimitedBody& body);

}  // namespace irvo
