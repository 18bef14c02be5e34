#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

std::function<bool()> turn_client_gone(const TurnState& turn) {
    const Request* request = turn.ctx.request;
    if (!request) {
        return {};
    }
    // The request looks at its connection without reading from it; the stream writer, which
    // remembers a failed write, is the turn thread's own.
    return [request] { return request->client_gone(); };
}

}  // namespace irvo::turn
