#pragma once

// Reading an event stream ("text/event-stream") as the turn engine writes it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"

namespace irvo {

// One event of an event stream (the turn engine's answer): its name, and the rest of each of
// its "data: " lines, in order and untouched (views into the stream).
struct StreamEvent {
    std::string event = "message";  // the name of its last "event: " line, trimmed
    std::vector<std::string_view> data_lines;
};

// The events of a whole event stream, in order. Lines end at each line feed and an empty
// line ends an event. A line that begins with "event: " names the event, one that begins with
// "data: " adds a data line; other lines are passed over. Events without a data line are left out.
std::vector<StreamEvent> parse_event_stream(std::string_view stream);

// The most of an event's data that a failure's message repeats.
inline constexpr std::size_t kShownEventDataChars = 200;

// What a message's data object adds to the answer text: its `delta` when that is truthy, else
// nothing. Throws when a truthy delta is not text (`data_text`, the data as it came, names it).
std::string message_delta(const Json& data, std::string_view data_text);

}  // namespace irvo
