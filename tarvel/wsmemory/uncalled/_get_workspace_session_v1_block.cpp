/*
 * Renders a workspace's memory document as a Markdown summary. The entry function reads the
 * document, lets project_lines and index_lines append to one shared list of lines, then joins,
 * trims and measures the result. An empty string in that list becomes the blank line that closes a
 * section. Missing or empty parts are skipped, but a part that a helper cannot list or join
 * throws; the entry function logs this and returns an empty string, so one bad entry drops the
 * whole block.
 */
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "tarvel/wsmemory/uncalled/uncalled.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::wsmemory {
namespace {

constexpr std::size_t kShortestBlock = 50;  // a block of this many characters or fewer is not worth showing

using Lines = std::vector<std::string>;

// The entries of a list, or the characters of a text (what slicing and iterating give); anything
// else cannot be listed.
std::vector<Json> items_of(const Json& value, const std::string& key) {
    if (value.is_array()) return std::vector<Json>(value.begin(), value.end());
    if (value.is_string()) {
        std::vector<Json> characters;
        const std::string text = value.get<std::string>();
        for (std::size_t pos = 0; pos < text.size();) {
            // Steps by whole UTF-8 sequences, so "né" gives two entries, not three. The loop needs
            // a length of at least 1 to end.
            const std::size_t length = utf8_sequence_length(text, pos);
            characters.emplace_back(text.substr(pos, length));
            pos += length;
        }
        return characters;
    }
    throw std::runtime_error(key + " cannot be listed");
}

std::vector<Json> first(std::vector<Json> items, std::size_t count) {
    // `items` is the function's own copy, so cutting it leaves the caller's list whole.
    if (items.size() > count) items.resize(count);
    return items;
}

// Texts joined by `separator`; every entry must be text.
std::string join_texts(const std::vector<Json>& items, const std::string& separator, const std::string& key) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].is_string()) throw std::runtime_error("an entry of " + key + " is not text");
        if (i > 0) joined += separator;
        joined += items[i].get<std::string>();
    }
    return joined;
}

std::string entry_text(const Json& object, const std::string& key) {
    // Only an absent key gives empty text; a null that is present goes through py_str.
    return object.contains(key) ? py_str(object.at(key)) : std::string();
}

// Text is printed as it is, an object by its overview and components, and any other type adds
// nothing. A non-empty object adds its blank line even when neither part was printed.
void architecture_lines(const Json& architecture, Lines& lines) {
    if (architecture.is_string() && json_truthy(architecture)) {
        lines.push_back("**Architecture:** " + architecture.get<std::string>());
        lines.emplace_back();
    } else if (architecture.is_object() && json_truthy(architecture)) {
        if (!json_is_empty(architecture, "overview")) {
            lines.push_back("**Architecture:** " + py_str(architecture.at("overview")));
        }
        if (architecture.contains("components") && architecture.at("components").is_array() &&
            json_truthy(architecture.at("components"))) {
            // The list is cut to five before the join, so a sixth entry that is not text cannot
            // cause a throw.
            lines.push_back(
                "**Components:** " +
                join_texts(first(items_of(architecture.at("components"), "components"), 5), ", ", "components"));
        }
        lines.emplace_back();
    }
}

// A list may hold entries of any type, while an object's languages and frameworks must hold texts.
// {"languages":["Go","C"],"frameworks":["F"]} gives "**Stack:** Languages: Go, C | Frameworks: F".
// A stack that is neither list nor object adds nothing.
void stack_lines(const Json& stack, Lines& lines) {
    if (stack.is_array() && json_truthy(stack)) {
        std::string joined;
        for (const Json& entry : stack) joined += (joined.empty() ? "" : ", ") + py_str(entry);
        lines.push_back("**Stack:** " + joined);
        lines.emplace_back();
    } else if (stack.is_object()) {
        std::vector<std::string> parts;
        for (const auto& [key, label] :
             {std::pair{"languages", "Languages: "}, std::pair{"frameworks", "Frameworks: "}}) {
            if (stack.contains(key) && stack.at(key).is_array() && json_truthy(stack.at(key))) {
                parts.push_back(label + join_texts(items_of(stack.at(key), key), ", ", key));
            }
        }
        if (!json_is_empty(stack, "database")) parts.push_back("DB: " + py_str(stack.at("database")));
        // An object with none of the three parts adds no line, not even a blank one.
        if (parts.empty()) return;
        std::string joined;
        for (const std::string& part : parts) joined += (joined.empty() ? "" : " | ") + part;
        lines.push_back("**Stack:** " + joined);
        lines.emplace_back();
    }
}

void project_lines(const Json& project, Lines& lines) {
    if (!project.is_object()) throw std::runtime_error("project_v1 is not an object");
    // No blank line follows the name, so the description sits right under it.
    if (!json_is_empty(project, "name")) lines.push_back("## Project: " + py_str(project.at("name")));
    if (!json_is_empty(project, "description")) {
        // The name goes through py_str and may be of any type; a description that is not text
        // throws instead.
        if (!project.at("description").is_string()) throw std::runtime_error("description is not text");
        lines.push_back(project.at("description").get<std::string>());
        lines.emplace_back();
    }
    if (!json_is_empty(project, "goals")) {
        lines.push_back("**Goals:**");
        for (const Json& goal : first(items_of(project.at("goals"), "goals"), 5)) lines.push_back("- " + py_str(goal));
        lines.emplace_back();
    }
    if (project.contains("architecture")) architecture_lines(project.at("architecture"), lines);
    if (project.contains("tech_stack")) stack_lines(project.at("tech_stack"), lines);
    if (!json_is_empty(project, "current_focus")) {
        lines.push_back("**Current Focus:** " + py_str(project.at("current_focus")));
        lines.emplace_back();
    }
    if (!json_is_empty(project, "next_steps")) {
        lines.push_back("**Next Steps:**");
        int number = 0;
        // Takes the steps from the front of the list, numbered 1 to 5 at most.
        for (const Json& step : first(items_of(project.at("next_steps"), "next_steps"), 5)) {
            lines.push_back(std::to_string(++number) + ". " + py_str(step));
        }
        lines.emplace_back();
    }
    if (!json_is_empty(project, "decisions")) {
        const std::vector<Json> decisions = items_of(project.at("decisions"), "decisions");
        lines.push_back("**Recent Decisions:**");
        // add_project_decision appends at the end, so the last three are the newest: 5 entries
        // start at index 2, while 2 entries start at 0. The size test keeps the unsigned
        // subtraction from wrapping.
        for (std::size_t i = decisions.size() > 3 ? decisions.size() - 3 : 0; i < decisions.size(); ++i) {
            const Json& decision = decisions[i];
            if (!decision.is_object()) throw std::runtime_error("a decision is not an object");
            std::string line = "- [" + entry_text(decision, "date") + "] " + entry_text(decision, "decision");
            if (!json_is_empty(decision, "reason")) line += " (" + py_str(decision.at("reason")) + ")";
            lines.push_back(line);
        }
        lines.emplace_back();
    }
    if (!json_is_empty(project, "tech_debt")) {
        // The whole list is filtered before it is cut to three, so a high entry behind many others
        // is still found. The priority has to equal "high" exactly.
        std::vector<Json> high;
        for (const Json& debt : items_of(project.at("tech_debt"), "tech_debt")) {
            if (!debt.is_object()) throw std::runtime_error("a tech_debt entry is not an object");
            if (debt.contains("priority") && debt.at("priority") == "high") high.push_back(debt);
        }
        if (!high.empty()) {
            lines.push_back("**High Priority Issues:**");
            for (const Json& debt : first(high, 3)) lines.push_back("- " + entry_text(debt, "item"));
            lines.emplace_back();
        }
    }
    if (!json_is_empty(project, "file_structure")) {
        const Json& structure = project.at("file_structure");
        if (!structure.is_object()) throw std::runtime_error("file_structure is not an object");
        lines.push_back("**Workspace Files:**");
        // The map sorts folders by their bytes, so the root, keyed "", comes first whatever order
        // the object holds.
        std::map<std::string, Json> folders;
        for (const auto& [folder, names] : structure.items()) folders.emplace(folder, names);
        for (const auto& [folder, names] : folders) {
            const std::string joined = join_texts(items_of(names, "file_structure"), ", ", "file_structure");
            // Folder "src" with ["a.c","b.c"] gives "  `src/`: a.c, b.c". The empty key is the one
            // add_to_file_structure uses for a path with no slash.
            lines.push_back(folder.empty() ? "  (root): " + joined : "  `" + folder + "/`: " + joined);
        }
        lines.emplace_back();
        lines.push_back("*Use full paths when reading files (e.g., `internal/bookmark/store.go`)*");
        lines.emplace_back();
    }
}

void index_lines(const Json& index, Lines& lines) {
    // Unlike project_v1, an index of the wrong type is skipped without a throw.
    if (!index.is_object() || json_is_empty(index, "files")) return;
    const std::vector<Json> files = items_of(index.at("files"), "files");
    lines.push_back("**Indexed Files:** " + std::to_string(files.size()) + " files");
    for (const Json& file : first(files, 15)) {
        lines.push_back("- " + (file.is_object() ? entry_text(file, "path") : py_str(file)));
    }
    // The heading counts all files but the list stops at 15, so 20 files end with "- ... and 5
    // more".
    if (files.size() > 15) lines.push_back("- ... and " + std::to_string(files.size() - 15) + " more");
    lines.emplace_back();
    lines.push_back("*Files indexed. Use find/read/search directly.*");
}

}  // namespace

std::string _get_workspace_session_v1_block(std::int64_t workspace_id) {
    try {
        const Json document = read_memory_document(workspace_id);
        // A workspace with no memory row reads as JSON null and ends here.
        if (!document.is_object()) return "";

        Lines lines;
        if (!json_is_empty(document, "project_v1")) project_lines(document.at("project_v1"), lines);
        if (document.contains("index_v1")) index_lines(document.at("index_v1"), lines);

        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) joined += (i > 0 ? "\n" : "") + lines[i];
        const std::string block = trim(joined);
        // Trimming comes first, so the closing blank lines do not count: 50 characters give "", 51
        // give the block.
        return cp_length(block) > kShortestBlock ? block : "";
    } catch (const std::exception& error) {
        log_line(std::string("[WORKSPACE MEM] Error: ") + error.what());
        return "";
    }
}

}  // namespace irvo::wsmemory
