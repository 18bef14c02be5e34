#include <memory>
#include <utility>

#include "tarvel/chat/chat.h"

namespace irvo::chat {

Response chat_stream(const Request& request, ChatRequest body, const ProjectSources& sources) {
    // The turn takes over the messages it sends; its message then serves the memory write.
    auto held = std::make_shared<PreparedTurn>(prepare_turn(request, std::move(body), sources));
    StreamProducer answer_then_memory = [held](StreamWriter& out) {
        turn::run_turn(held->context, out);  // runs to its end, whatever becomes of the client
        if (held->write_memory) held->write_memory(held->context.message_text);
    };
    return Response::stream("text/event-stream", std::move(answer_then_memory))
        .with_header("Cache-Control", "no-cache, no-store, must-revalidate")
        .with_header("X-Accel-Buffering", "no")
        .with_header("Connection", "keep-alive");
}

}  // namespace irvo::chat
