#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/messaging.h"
#include "common/http/http.h"

namespace irvo::messaging {

std::string join_stream_deltas(std::string_view stream) {
    // Every data line counts on its own, whatever its event; data that is not an object adds nothing.
    std::string answer;
    for (const StreamEvent& event : parse_event_stream(stream)) {
        for (const std::string_view line : event.data_lines) {
            const std::optional<Json> data = try_parse_json(line);
            if (data && data->is_object()) answer += message_delta(*data, line);
        }
    }
    return answer;
}

}  // namespace irvo::messaging
