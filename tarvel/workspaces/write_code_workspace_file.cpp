#include <unistd.h>

#include <exception>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/failure/failure.h"
#include "common/http/http_error.h"
#include "common/log.h"
#include "common/text/byte_order_mark.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/split_join.h"
#include "common/text/utf8_decode.h"

namespace irvo::workspaces {
namespace {

std::string too_large(std::size_t bytes) {
    return "too large: " + std::to_string(bytes) + " bytes (the limit is " + std::to_string(kMaxFileBytes) + ")";
}

// A write that failed: a link met on the way is refused as such, a full disk is answered 507 as
// uploads are, anything else 500 with its cause.
[[noreturn]] void write_failed(const std::exception& error) {
    refuse_met_link(error);
    if (is_disk_full(error)) throw HttpError(507, kDiskFullText);
    throw HttpError(500, std::string("write failed: ") + error.what());
}

// The first bytes of the file, enough to tell its byte-order mark; "" when there is no regular
// file to read them from.
std::string file_start(const ConfinedPath& path) {
    const std::optional<OpenedUnder> file = open_under(path.root, path.relative.string());
    if (!file || !is_regular_file(file->fd)) return {};
    char start[3];
    const ssize_t got = ::pread(file->fd.get(), start, sizeof start, 0);
    if (got <= 0) return {};
    return std::string(start, static_cast<std::size_t>(got));
}

// The base text of a range write, with the mark the file keeps: the index row's text while the
// file keeps the row's stamp, else the file as read now. The whole file is written back, so a
// file that is not UTF-8 text is refused (Utf8Error, UnwrittenEncodingError) rather than
// rewritten with U+FFFD in place of its bytes or in another encoding; a row whose text holds
// U+FFFD may stand for such bytes, so the file is then read instead. The row holds the text as a
// read shows it, without the mark, which the file's own first bytes tell.
MarkedText base_text(std::int64_t workspace_id, const WorkspacePath& path, const FileStamp& disk) {
    const std::optional<CachedRow> row = read_file_index_row(workspace_id, path.relative);
    if (row && row->content && !row->content->empty() && row->stamp && row->stamp->mtime_ns != 0 &&
        *row->stamp == disk && row->content->find("\uFFFD") == std::string::npos) {
        const std::string_view mark = kept_mark(file_start(path.confined), WriteScope::part, path.relative);
        log_line("[WRITE] DB cache for " + path.relative);
        return {mark, *row->content};
    }
    log_line("[WRITE] Disk read for " + path.relative + " (mtime mismatch)");
    MarkedText base = split_marked_text(read_confined_file(path.confined, kMaxFileBytes), path.relative);
    base.text = universal_newlines(base.text);
    return base;
}

// The bytes of a range write, or the record that refuses it.
std::variant<std::string, Json> replace_range(std::int64_t workspace_id, const WorkspacePath& path,
                                              const Json& start_value, const Json& end_value,
                                              const std::string& content) {
    const std::optional<EntryStatus> status = confined_entry_status(path.confined);
    if (!status) {
        return Json{{"ok", false}, {"error", "File not found: " + path.relative}, {"path", path.relative}};
    }
    if (!start_value.is_number_integer() || !end_value.is_number_integer()) {
        throw std::invalid_argument("start_line and end_line must be whole numbers");
    }
    const auto start = start_value.get<std::int64_t>();
    const auto end = end_value.get<std::int64_t>();
    const MarkedText base = base_text(workspace_id, path, status->stamp);
    const std::vector<std::string_view> lines = split_on(base.text, "\n");
    const auto total = static_cast<std::int64_t>(lines.size());
    if (start < 1 || end < start || start > total) {
        return Json{{"ok", false},
                    {"error", "Invalid line range: " + std::to_string(start) + "-" + std::to_string(end) +
                                  " (file has " + std::to_string(total) + " lines)"},
                    {"path", path.relative},
                    {"total_lines", total}};
    }
    const std::int64_t last = std::min(end, total);

    std::vector<std::string_view> result(lines.begin(), lines.begin() + (start - 1));
    const std::vector<std::string_view> replacement = split_on(content, "\n");
    result.insert(result.end(), replacement.begin(), replacement.end());
    result.insert(result.end(), lines.begin() + last, lines.end());
    std::string text;
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (i > 0) text += '\n';
        text += result[i];
    }
    std::string bytes = join_marked_text(base.mark, text);
    if (bytes.size() > kMaxFileBytes) throw std::length_error("the edited file is " + too_large(bytes.size()));
    log_line("[WRITE] Line replace " + std::to_string(start) + "-" + std::to_string(last) + " in " + path.relative);
    return bytes;
}

}  // namespace

Json write_code_workspace_file(std::int64_t workspace_id, const Json& payload) {
    require_code_pack();
    const UserId user_id = storage::ensure_local_user_id();
    const std::string name = payload_text(payload, {"path", "file_path", "filename"});
    const Json start_line = payload.value("start_line", Json());
    const Json end_line = payload.value("end_line", Json());
    if (name.empty()) throw HttpError(400, "path is required");
    if (!payload.contains("content") || payload["content"].is_null()) throw HttpError(400, "content is required");
    if (!payload["content"].is_string()) throw HttpError(400, "content must be a string");
    const std::string& content = payload["content"].get_ref<const std::string&>();
    if (!is_valid_utf8(content)) throw HttpError(400, "content is not valid UTF-8");
    if (content.size() > kMaxFileBytes) throw HttpError(400, "content is " + too_large(content.size()));

    const GuardedWorkspace workspace = require_workspace(user_id, WorkspaceId{workspace_id});
    const WorkspacePath path = confine_workspace_path(workspace, name);
    const std::string& relative = path.relative;
    try {
        if (!path.confined.relative.empty()) create_confined_folders(path.confined);
    } catch (const std::exception& error) {
        write_failed(error);
    }

    // The bytes written keep the mark the file had; the row holds the text a read shows of them.
    std::string bytes;
    if (!start_line.is_null() && !end_line.is_null()) {
        try {
            std::variant<std::string, Json> replaced = replace_range(workspace_id, path, start_line, end_line, content);
            if (Json* refusal = std::get_if<Json>(&replaced)) return std::move(*refusal);
            bytes = std::move(std::get<std::string>(replaced));
        } catch (const std::exception& error) {
            refuse_met_link(error);
            return failure(std::string("Line replacement failed: ") + error.what());
        }
    } else {
        bytes = join_marked_text(kept_mark(file_start(path.confined), WriteScope::whole, relative), content);
        if (bytes.size() > kMaxFileBytes) {
            throw HttpError(400, "content with the file's byte-order mark is " + too_large(bytes.size()));
        }
    }
    const std::string text(text_after_mark(bytes));

    FileStamp stamp;
    try {
        stamp = write_confined_file(path.confined, bytes);
    } catch (const std::exception& error) {
        write_failed(error);
    }
    // The characters of the text written: a whole write's content as given; a range write rewrites
    // the whole file, its byte-order mark included, and counts the mark as the character it is.
    const bool range_write = !start_line.is_null() && !end_line.is_null();
    const std::size_t characters =
        range_write ? cp_length(text) + (text.size() != bytes.size() ? 1 : 0) : cp_length(content);
    log_line("[CODE PACK] Wrote file: " + relative + " (" + std::to_string(characters) + " chars)");

    try {
        store_file_index_row(workspace_id, relative, text, stamp);
        log_line("[INDEX UPDATE] Updated index + content for " + relative);
    } catch (const std::exception& error) {
        log_line(std::string("[INDEX UPDATE] Failed: ") + error.what());
    }
    return Json{{"ok", true}, {"workspace_id", workspace_id}, {"path", relative}, {"bytes_written", characters}};
}

}  // namespace irvo::workspaces
