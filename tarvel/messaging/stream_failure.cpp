/*
 * Returns the first non-null "error" found in an event stream, parsing each data line as JSON on
 * its own and skipping lines that are not objects.
 */
#include "tarvel/messaging/messaging.h"
#include "common/http/http.h"

namespace irvo::messaging {

std::optional<std::string> stream_failure(std::string_view stream) {
    for (const StreamEvent& event : parse_event_stream(stream)) {
        for (const std::string_view line : event.data_lines) {
            const std::optional<Json> data = try_parse_json(line);
            if (!data || !data->is_object()) continue;
            const auto error = data->find("error");
            if (error != data->end() && !error->is_null()) {
                // An error object such as {"code": 5} comes back as its JSON text.
                return error->is_string() ? error->get<std::string>() : dumps_ascii(*error);
            }
        }
    }
    return std::nullopt;
}

}  // namespace irvo::messaging
