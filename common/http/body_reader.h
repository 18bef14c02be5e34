#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/http/body_framing.h"
#include "common/http/connection_input.h"

namespace irvo {

// Reads one request body off the connection as its head frames it: a fixed number of bytes, or
// chunks up to the zero-sized last one and its trailer section, which is read and dropped.
class BodyReader {
public:
    BodyReader(ConnectionInput& input, BodyFraming framing);

    bool has_body() const { return framing_.kind != BodyFraming::Kind::none; }
    // The length the head declares; nullopt for chunks (and 0 without a body).
    std::optional<std::uint64_t> declared_length() const;
    // True once the whole body, trailers included, is off the connection (at once without one).
    bool at_end() const { return state_ == State::done; }

    // Up to `size` bytes of the body; 0 at its end. Throws BadFrame ("Invalid chunked request
    // body") for chunk syntax that breaks RFC 9112, and HttpError 400 ("Incomplete request body")
    // when the connection ends, fails or times out before the body does.
    std::size_t read(char* out, std::size_t size);

private:
    enum class State { data, chunk_size, chunk_end, done };

    void read_chunk_size();
    void read_chunk_end();
    void read_trailers();
    std::string read_line(std::size_t max);

    ConnectionInput& input_;
    BodyFraming framing_;
    State state_;
    std::uint64_t remaining_ = 0;  // bytes left of the body (length) or of the current chunk
};

}  // namespace irvo
