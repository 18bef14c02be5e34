#include <optional>

#include "tarvel/codeedit/newline_lines.h"
#include "tarvel/codeedit/patch_v2.h"
#include "tarvel/codeedit/codeedit.h"
#include "common/files/files.h"
#include "common/text/byte_order_mark.h"
#include "common/text/parse_int.h"
#include "common/text/white_space.h"

namespace irvo::codeedit {
namespace {

Json failure(const std::string& error) {
    return Json{{"ok", false}, {"error", error}};
}

// The whole file as text, with the byte-order mark it keeps apart: strict UTF-8, line ends kept
// as they stand. Throws UnwrittenEncodingError for a UTF-16 file.
MarkedText read_file_text(const ConfinedPath& path, const std::string& rel) {
    return split_marked_text(read_confined_file(path), rel);
}

// The line end a file uses most: "\r\n", a lone "\r" or "\n" (also for a tie and a file without
// any), so that an edit keeps a CR LF file CR LF.
std::string_view line_end_of(std::string_view text) {
    std::size_t lf = 0, crlf = 0, cr = 0;
    for (std::size_t at = text.find_first_of("\r\n"); at != std::string_view::npos;
         at = text.find_first_of("\r\n", at + 1)) {
        if (text[at] == '\n') {
            ++lf;
        } else if (text.compare(at, 2, "\r\n") == 0) {
            ++crlf;
            ++at;
        } else {
            ++cr;
        }
    }
    if (crlf > lf && crlf >= cr) return "\r\n";
    if (cr > lf && cr > crlf) return "\r";
    return "\n";
}

// A block's content (its lines joined by line feeds) with the line end of the file it goes into.
std::string content_for(const std::string& content, std::string_view line_end) {
    if (line_end == "\n") return content;
    std::string out;
    out.reserve(content.size() + content.size() / 16);
    for (const char c : content) {
        if (c == '\n') {
            out += line_end;
        } else {
            out += c;
        }
    }
    return out;
}

// Confines `rel` under the root twice: by its text, as the format has always promised, and by
// its real path, so that a link inside the workspace leads nowhere outside. nullopt when either
// refuses. The diff check (check_diff_paths) and the workspace routes (confine_workspace_path)
// take the same two steps but answer a refusal each in their own words and join a root of "/"
// each their own way, which their callers see.
std::optional<ConfinedPath> confine(const std::string& root_norm, const std::string& rel) {
    const std::string full = normpath(root_norm + "/" + rel);
    if (!root_norm.starts_with('/') || (full != root_norm && !full.starts_with(root_norm + "/"))) {
        return std::nullopt;
    }
    try {
        return confine_path(root_norm, rel);
    } catch (const PathConfinementError& error) {
        if (error.kind() == PathConfinementError::Kind::Escapes) return std::nullopt;
        throw;
    }
}

// The new text of a REPLACE_RANGE block, or the failure.
std::variant<std::string, Json> replace_range(const PatchV2Edit& edit, const std::string& target,
                                              const std::string& text, Json& entry) {
    const std::vector<std::string> tokens = split_whitespace(target);
    if (tokens.size() != 2) return failure("REPLACE_RANGE TARGET must be: <start_line> <end_line> for " + edit.rel);
    const std::optional<std::int64_t> start = try_parse_int(tokens[0]);
    const std::optional<std::int64_t> end = try_parse_int(tokens[1]);
    if (!start || !end) return failure("REPLACE_RANGE TARGET must be integers for " + edit.rel);
    const std::string numbers = std::to_string(*start) + " " + std::to_string(*end);
    if (*start < 1 || *end < *start) return failure("Invalid REPLACE_RANGE lines for " + edit.rel + ": " + numbers);
    // Lines as the workspace read shows them: a line ends at LF, CR LF or a lone CR, nothing else.
    const std::vector<std::string_view> lines = newline_lines(text, true);
    if (static_cast<std::size_t>(*end) > lines.size()) {
        return failure("REPLACE_RANGE beyond EOF for " + edit.rel + ": file has " + std::to_string(lines.size()) +
                       " lines");
    }
    std::string out;
    out.reserve(text.size() + edit.content.size());
    for (std::size_t k = 0; k + 1 < static_cast<std::size_t>(*start); ++k) out += lines[k];
    out += content_for(edit.content, line_end_of(text));
    for (std::size_t k = static_cast<std::size_t>(*end); k < lines.size(); ++k) out += lines[k];
    entry["target"] = numbers;
    return out;
}

// The new text of an INSERT_AFTER or REPLACE_ANCHOR block, or the failure.
std::variant<std::string, Json> anchor_edit(const PatchV2Edit& edit, const std::string& target,
                                            const std::string& text) {
    const bool insert = edit.action == "INSERT_AFTER";
    if (target.empty()) return failure(edit.action + " requires a non-empty TARGET anchor for " + edit.rel);
    const std::size_t at = text.find(target);
    if (insert) {
        if (at == std::string::npos) return failure("INSERT_AFTER anchor not found in " + edit.rel);
        return text.substr(0, at + target.size()) + content_for(edit.content, line_end_of(text)) +
               text.substr(at + target.size());
    }
    std::size_t count = 0;
    for (std::size_t pos = at; pos != std::string::npos; pos = text.find(target, pos + target.size())) ++count;
    if (count != 1) {
        return failure("REPLACE_ANCHOR requires anchor to appear exactly once in " + edit.rel + " (found " +
                       std::to_string(count) + ")");
    }
    return text.substr(0, at) + content_for(edit.content, line_end_of(text)) + text.substr(at + target.size());
}

// Carries out one block; nullopt when it succeeded (its entry is then appended to `changed`).
std::optional<Json> apply_edit(const std::string& root_norm, const PatchV2Edit& edit, Json& changed) {
    const std::optional<ConfinedPath> path = confine(root_norm, edit.rel);
    if (!path) return failure("Path escapes workspace root: " + edit.rel);
    const std::string target = trim(edit.target);
    const bool exists = confined_entry_type(*path).has_value();
    Json entry = {{"file", edit.rel}, {"action", edit.action}};

    if (edit.action == "CREATE_FILE") {
        if (exists) return failure("CREATE_FILE but already exists: " + edit.rel);
        write_confined_file(*path, edit.content, WriteMode::CreateNew);
    } else if (edit.action == "DELETE_FILE") {
        if (!exists) return failure("DELETE_FILE but missing: " + edit.rel);
        // A link is removed itself, never the file it names.
        remove_confined_file(confine_path(path->root, edit.rel, FinalLink::Keep));
    } else {
        if (!exists) return failure("File not found for action " + edit.action + ": " + edit.rel);
        MarkedText file;
        try {
            file = read_file_text(*path, edit.rel);
        } catch (const UnwrittenEncodingError& refused) {
            return failure(refused.what());
        }
        const std::string& text = file.text;
        std::variant<std::string, Json> result;
        if (edit.action == "REPLACE_RANGE") {
            result = replace_range(edit, target, text, entry);
        } else if (edit.action == "INSERT_AFTER" || edit.action == "REPLACE_ANCHOR") {
            result = anchor_edit(edit, target, text);
        } else {
            return failure("Unsupported ACTION for " + edit.rel + ": " + edit.action);
        }
        if (auto* refused = std::get_if<Json>(&result)) return *refused;
        write_confined_file(*path, join_marked_text(file.mark, std::get<std::string>(result)));
    }
    changed.push_back(std::move(entry));
    return std::nullopt;
}

}  // namespace

Json apply_patch_v2(std::string_view workspace_root, std::string_view patch_body) {
    auto parsed = parse_patch_v2(patch_body);
    if (auto* error = std::get_if<std::string>(&parsed)) return failure(*error);

    const std::string root_norm = normpath(workspace_root);
    Json changed = Json::array();
    for (const PatchV2Edit& edit : std::get<std::vector<PatchV2Edit>>(parsed)) {
        if (auto refused = apply_edit(root_norm, edit, changed)) return *refused;
    }
    return Json{{"ok", true}, {"changed", changed}};
}

}  // namespace irvo::codeedit
