/*
 * Reads event-stream text in one pass: fields gather in a single open event until an empty line or
 * the end of the text closes it.
 */
#include "backend/chat/chat.h"
#include "common/text/text.h"

namespace irvo::chat {

std::vector<StreamEvent> parse_event_stream(std::string_view stream) {
    std::vector<StreamEvent> events;
    StreamEvent current;
    const auto finish = [&] {
        // An event that has a name but no data lines is dropped, so repeated empty lines add
        // nothing.
        if (!current.data_lines.empty()) events.push_back(std::move(current));
        current = StreamEvent{};
    };
    std::size_t start = 0;
    while (start <= stream.size()) {
        const std::size_t end = std::min(stream.find('\n', start), stream.size());
        const std::string_view line = stream.substr(start, end - start);
        start = end + 1;
        if (line.empty()) {
            finish();
        } else if (line.starts_with("event: ")) {
            current.event = trim(line.substr(7));
        } else if (line.starts_with("data: ")) {
            current.data_lines.push_back(line.substr(6));
        }
    }
    finish();
    return events;
}

}  // namespace irvo::chat
