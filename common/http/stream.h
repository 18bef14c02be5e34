#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace irvo {

// Thrown by StreamWriter::write once the client has gone, so that nothing after the pending
// chunk runs. The server catches it; a producer need not.
class ClientDisconnected : public std::runtime_error {
public:
    ClientDisconnected() : std::runtime_error("The client closed the connection") {}
};

// Where a streamed response's producer puts its chunks.
class StreamWriter {
public:
    virtual ~StreamWriter() = default;

    // Sends one chunk: it goes to the client's connection at once, as far as the connection takes
    // it; a bounded amount is held for a client that is behind, beyond which write waits for the
    // client to take bytes (an empty chunk sends nothing). Throws ClientDisconnected when the client
    // has gone, or has taken nothing for the server's stall limit (it is then treated as gone).
    virtual void write(std::string_view chunk) = 0;

    // True once the client has gone; a producer that waits may ask it between waits to stop
    // early.
    virtual bool client_gone() = 0;
};

// Makes the chunks of a streamed response.
using StreamProducer = std::function<void(StreamWriter& out)>;

// Given to a PieceSource with each call: calling it (from any thread, any number of times) tells
// the server that the piece the source could not make at once is ready to be asked for again.
using PieceReady = std::function<void()>;

// Makes a streamed response's body piece by piece as its client takes it: each call answers the
// next piece, an empty piece when none is ready yet, or nothing once the body is whole. The first
// call runs on the worker that answers the request, before the answer's head goes out, so it may
// wait (on the database, say) and its failure answers like any failed request; the later ones run
// on whichever server thread sends the answer then, and must not wait: a source that needs to wait
// answers an empty piece, has the wait done elsewhere and calls `ready` once it is over. Until then
// the answer rests, holding no thread, and its client is not held to the stall limit. A client that
// is behind, or never reads, holds no thread.
using PieceSource = std::function<std::optional<std::string>(const PieceReady& ready)>;

}  // namespace irvo
