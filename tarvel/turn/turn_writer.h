#pragma once

#include <string_view>

#include "common/http/stream.h"

namespace irvo::turn {

// The writer a turn writes its chunks to. They go on to the turn's client as long as it takes
// them; once the client has gone (it hung up, reset its connection, or took nothing for so long
// that its connection was cut), they are dropped, and the turn goes on to its end: it stores its
// answer and its memory exactly as for a client that read them. Only the sending stops.
class TurnWriter : public StreamWriter {
public:
    explicit TurnWriter(StreamWriter& client) : client_(client) {}

    void write(std::string_view chunk) override;
    // Never true: no client ends a turn.
    bool client_gone() override { return false; }

private:
    StreamWriter& client_;
    bool stopped_ = false;  // the turn's thread alone touches it
};

}  // namespace irvo::turn
