/*
 * Renders evidence slices as plain text, each as a header with its path and line range followed by
 * its numbered lines.
 */
#include "backend/chat/chat.h"

namespace irvo::chat {

std::string render_project_evidence(const Json& slices) {
    std::string text;
    bool first = true;
    auto add_line = [&](const std::string& line) {
        if (!first) text += "\n";
        text += line;
        first = false;
    };
    for (const Json& slice : slices) {
        // The leading line break puts an empty line above each header, so non-empty output starts
        // with a line break.
        add_line("\n--- " + py_str(slice.at("rel_path")) + ":L" + py_str(slice.at("start_line")) + "-L" +
                 py_str(slice.at("end_line")) + " ---");
        const Json lines = json_value_or(slice, "lines", Json::array());
        for (const Json& line : lines) {
            const Json text_value = line.contains("text") ? line["text"] : Json("");
            add_line(py_str(line.at("n")) + ": " + py_str(text_value));
        }
    }
    return text;
}

}  // namespace irvo::chat
