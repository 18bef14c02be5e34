#pragma once

#include <string>
#include <utility>
#include <vector>

namespace irvo::test {

// The chunks of a turn's event stream as its client receives them, each event given by its name
// and its data as sent: two chunks an event, "event: <name>\n" and "data: <data>\n\n".
inline std::vector<std::string> event_chunks(const std::vector<std::pair<std::string, std::string>>& events) {
    std::vector<std::string> chunks;
    for (const auto& [name, data] : events) {
        chunks.push_back("event: " + name + "\n");
        chunks.push_back("data: " + data + "\n\n");
    }
    return chunks;
}

}  // namespace irvo::test
