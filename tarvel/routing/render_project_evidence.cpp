/*
 * Flattens evidence windows into prompt text, a header per window followed by its numbered lines.
 */
#include "tarvel/routing/routing.h"

namespace irvo::routing {

std::string render_project_evidence(const Json& slices) {
    std::string text;
    bool first = true;
    // Newlines go between elements, never after the last. A header brings its own leading newline
    // too, so a blank line precedes each later window.
    const auto element = [&](const std::string& part) {
        if (!first) text += '\n';
        text += part;
        first = false;
    };
    for (const Json& slice : slices) {
        element("\n--- " + slice.value("rel_path", std::string()) + ":L" +
                std::to_string(slice.value("start_line", 0L)) + "-L" + std::to_string(slice.value("end_line", 0L)) +
                " ---");
        const auto lines = slice.find("lines");
        // A window without a lines array still keeps its header.
        if (lines == slice.end() || !lines->is_array()) continue;
        for (const Json& line : *lines) {
            const auto line_text = line.find("text");
            // A missing or non-string text leaves just the number, as in "7: ".
            element(std::to_string(line.value("n", 0L)) + ": " +
                    (line_text != line.end() && line_text->is_string() ? line_text->get<std::string>() : ""));
        }
    }
    return text;
}

}  // namespace irvo::routing
