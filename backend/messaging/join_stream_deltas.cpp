/*
 * Rebuilds the full answer from a recorded event stream by joining, in order, the delta texts of
 * its "data: " lines; other lines and unreadable payloads are passed over.
 */
#include "backend/messaging/messaging.h"

namespace irvo::messaging {

std::string join_stream_deltas(std::string_view stream) {
    std::string answer;
    std::size_t start = 0;
    while (start <= stream.size()) {
        std::size_t end = stream.find('\n', start);
        if (end == std::string_view::npos) {
            end = stream.size();
        }
        const std::string_view line = stream.substr(start, end - start);
        // Without a further newline, end is the stream's size, so start passes it and the loop
        // ends.
        start = end + 1;
        if (!line.starts_with("data: ")) {
            continue;
        }
        const std::optional<Json> data = try_parse_json(line.substr(6));
        if (!data || !data->is_object()) {
            continue;
        }
        const auto delta = data->find("delta");
        if (delta == data->end() || !json_truthy(*delta)) {
            continue;
        }
        if (!delta->is_string()) {
            throw std::runtime_error("a delta of the chat stream is not text");
        }
        answer += delta->get<std::string>();
    }
    return answer;
}

}  // namespace irvo::messaging
