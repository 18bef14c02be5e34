/*
 * Delivers a request body piece by piece while hiding how it is framed. A small state machine runs
 * inside read(): a body of known length goes from data to done, and a chunked one cycles through
 * chunk_size, data and chunk_end until a zero-sized chunk and its trailers. `remaining_` holds the
 * bytes left in the current chunk or body. Malformed framing and a connection that ends early
 * throw different errors, and the caller should read until 0 so that the closing chunk is consumed
 * too.
 */
#include "common/http/body_reader.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "common/http/field_line.h"
#include "common/http/http_error.h"
#include "common/http/request_head.h"
#include "common/text/char_classes.h"

namespace irvo {
namespace {

constexpr std::size_t kMaxChunkLineBytes = 4096;
constexpr std::size_t kMaxTrailerLineBytes = kMaxFieldNameBytes + 1 + kMaxFieldValueBytes + 64;

[[noreturn]] void broken_chunks() {
    throw BadFrame("Invalid chunked request body");
}

[[noreturn]] void incomplete() {
    throw HttpError(400, "Incomplete request body");
}

// chunk-size [ chunk-ext ]: hex digits, then nothing or blanks and ";" extensions, which are
// ignored but may hold no control character.
std::uint64_t parse_chunk_size(std::string_view line) {
    constexpr std::uint64_t kLargest = 0x7FFFFFFFFFFFFFFFULL;
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < line.size() && hex_value(line[digits]) >= 0; ++digits) {
        // Checked before the shift, which keeps the size within 63 bits. "1a;x" gives 1, then 1 *
        // 16 + 10 = 26, and stops at the semicolon.
        if (size > kLargest >> 4) {
            broken_chunks();
        }
        size = (size << 4) | static_cast<std::uint64_t>(hex_value(line[digits]));
    }
    if (digits == 0) {
        broken_chunks();
    }
    std::string_view rest = line.substr(digits);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
        rest.remove_prefix(1);
    }
    if ((!rest.empty() && rest.front() != ';') || !is_field_text(rest)) {
        broken_chunks();
    }
    return size;
}

}  // namespace

BodyReader::BodyReader(ConnectionInput& input, BodyFraming framing)
    : input_(input), framing_(framing), state_(State::done) {
    // body_framing gives Kind::length only for lengths above 0, so the data state starts with
    // bytes still due. Kind::none stays done, and the first read answers 0.
    if (framing_.kind == BodyFraming::Kind::length) {
        state_ = State::data;
        remaining_ = framing_.length;
    } else if (framing_.kind == BodyFraming::Kind::chunked) {
        state_ = State::chunk_size;
    }
}

// Empty for a chunked body, whose size is unknown until its end; 0 when there is no body.
std::optional<std::uint64_t> BodyReader::declared_length() const {
    if (framing_.kind == BodyFraming::Kind::chunked) {
        return std::nullopt;
    }
    return framing_.length;
}

// Turns each way a framing line can fail into a request error. A missing line means the connection
// ended inside the body, so it counts as incomplete rather than malformed.
std::string BodyReader::read_line(std::size_t max) {
    std::optional<std::string> line;
    try {
        line = input_.read_line(max);
    } catch (const ConnectionInput::LineTooLong&) {
        broken_chunks();
    } catch (const Poco::Exception&) {
        incomplete();
    }
    if (!line) {
        incomplete();
    }
    return std::move(*line);
}

void BodyReader::read_chunk_size() {
    remaining_ = parse_chunk_size(read_line(kMaxChunkLineBytes));
    if (remaining_ == 0) {
        read_trailers();
        state_ = State::done;
    } else {
        state_ = State::data;
    }
}

void BodyReader::read_chunk_end() {
    // The line break after a chunk's data must follow at once; a limit of 0 leaves no room for
    // extra bytes.
    if (!read_line(0).empty()) {
        broken_chunks();
    }
    state_ = State::chunk_size;
}

void BodyReader::read_trailers() {
    for (std::size_t fields = 0;; ++fields) {
        const std::string line = read_line(kMaxTrailerLineBytes);
        if (line.empty()) {
            return;
        }
        // Trailer fields are checked for form and then dropped. The blank line is tested first, so
        // exactly kMaxHeaderFields trailers still pass.
        if (fields == kMaxHeaderFields || !parse_field_line(line)) {
            broken_chunks();
        }
    }
}

std::size_t BodyReader::read(char* out, std::size_t size) {
    // Framing steps yield no bytes for the caller, so they loop on until there is data or the end.
    // For a body of one chunk "abc", the first call with room for 8 returns 3; the second reads
    // the chunk's end, the zero size and the trailers, and returns 0.
    for (;;) {
        switch (state_) {
            case State::done:
                return 0;
            case State::chunk_size:
                read_chunk_size();
                continue;
            case State::chunk_end:
                read_chunk_end();
                continue;
            case State::data:
                break;
        }
        // A 0 returned here does not mean the end of the body, unlike the one for State::done.
        if (size == 0) {
            return 0;
        }
        std::size_t got = 0;
        try {
            // Capped at `remaining_` so that the read stops short of the next chunk's framing or
            // the next request on the same connection.
            got = input_.read_some(out, static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining_)));
        } catch (const Poco::Exception&) {
            incomplete();
        }
        if (got == 0) {
            incomplete();
        }
        remaining_ -= got;
        if (remaining_ == 0) {
            state_ = framing_.kind == BodyFraming::Kind::chunked ? State::chunk_end : State::done;
        }
        return got;
    }
}

}  // namespace irvo
