/*
 * Reads event stream text into StreamEvents, filling one event line by line until a blank line
 * closes it.
 */
#include "common/http/event_stream.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"

namespace irvo {

std::vector<StreamEvent> parse_event_stream(std::string_view stream) {
    std::vector<StreamEvent> events;
    StreamEvent current;
    const auto finish = [&] {
        // An event without data lines is dropped, its name included, so repeated blank lines add
        // nothing.
        if (!current.data_lines.empty()) events.push_back(std::move(current));
        current = StreamEvent{};
    };
    for (const std::string_view line : split_on(stream, "\n")) {
        if (line.empty()) {
            finish();
        } else if (line.starts_with("event: ")) {
            current.event = trim(line.substr(7));
        } else if (line.starts_with("data: ")) {
            current.data_lines.push_back(line.substr(6));
        }
    }
    // Closes an event that no blank line followed.
    finish();
    return events;
}

}  // namespace irvo
