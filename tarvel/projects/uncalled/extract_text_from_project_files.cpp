/*
 * Joins the text of a project's newest stored files into one string under a character cap. The
 * rows are fetched first; each file is then checked, read by file_text according to its name's
 * ending, and added as a block with a heading. Files that are missing, refused or without text are
 * passed over, while the first block that does not fit ends the run, so newer files take
 * precedence over older ones.
 */
#include "tarvel/projects/uncalled/uncalled.h"

#include <exception>
#include <vector>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/projects/projects.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/files/files.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/split_join.h"
#include "common/text/text_file_decoder.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"
#include "embrix/services/documents/documents.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::projects {
namespace {

// The mark after a block cut to the cap: a line feed, U+2026 and "[truncated]".
constexpr std::string_view kTruncationMark = "\n\xe2\x80\xa6[truncated]";

// Room below which a block that does not fit is dropped rather than cut.
constexpr std::int64_t kTruncationThreshold = 200;

// The file's text by the ending of its lower-cased name; empty when it cannot be read.
std::string file_text(const std::string& lower_name, const std::filesystem::path& path) {
    try {
        if (lower_name.ends_with(".pdf")) {
            return services::pdf_text_layer(path);
        }
        if (lower_name.ends_with(".docx")) {
            const docx::BodyText body = docx::Document::open(path).body_text();
            std::string text;
            bool first = true;
            for (const std::string& paragraph : body.paragraphs) {
                // Empty paragraphs are skipped, so they leave no blank lines in the text.
                if (paragraph.empty()) {
                    continue;
                }
                if (!first) {
                    text += '\n';
                }
                text += paragraph;
                first = false;
            }
            return decode_utf8_replace(utf8_prefix_within(text, services::kMaxExtractedTextBytes));
        }
        const FilePrefix file = read_file_prefix(path, services::kMaxExtractedTextBytes);
        return universal_newlines(decode_text_file(file.bytes, BadBytes::ignore));
    } catch (const std::exception&) {
        // The caller skips empty text, so a failed read looks the same as a file without text, and
        // nothing is logged.
        return "";
    }
}

}  // namespace

std::string extract_text_from_project_files(UserId user_id, ProjectId project_id, std::int64_t max_chars) {
    pqxx::result rows;
    {
        // The inner block ends the database scope before the slow file reading begins; the result
        // keeps its own rows and stays usable.
        storage::DbScope scope = storage::db();
        rows = scope.exec(
            "SELECT filename, stored_path FROM project_files WHERE project_id = $1 AND user_id = $2 "
            "ORDER BY id DESC LIMIT $3",
            project_id, user_id, PROJECT_INGEST_MAX_FILES);
    }
    std::vector<std::string> parts;
    std::int64_t total = 0;
    for (const pqxx::row& row : rows) {
        // Reading a null column as a string would throw, so null is turned into empty text first.
        const std::string filename = row["filename"].is_null() ? "" : row["filename"].as<std::string>();
        const std::string name = trim(filename.empty() ? "file" : filename);
        const std::string stored_path = trim(row["stored_path"].is_null() ? "" : row["stored_path"].as<std::string>());
        std::error_code missing;
        if (stored_path.empty() || !std::filesystem::exists(stored_path, missing)) {
            continue;
        }
        const std::optional<std::filesystem::path> path = knowledge::confined_stored_path(stored_path);
        if (!path) {
            continue;
        }
        const std::string text = trim(file_text(to_lower(name), *path));
        if (text.empty()) {
            continue;
        }
        const std::string block = "\n\n[PROJECT FILE: " + one_line(name) + "]\n" + text;
        // The heading is part of the block and so counts against the cap.
        const auto block_chars = static_cast<std::int64_t>(cp_length(block));
        // With a cap of 100000 and 99700 used, a block of 1000 characters is cut to 300 and
        // marked. With 99850 used only 150 are left, so it is dropped. Either way the loop ends,
        // and a smaller, older file is not tried.
        if (total + block_chars > max_chars) {
            const std::int64_t remaining = max_chars - total;
            if (remaining > kTruncationThreshold) {
                parts.push_back(cp_prefix(block, static_cast<std::size_t>(remaining)) + std::string(kTruncationMark));
            }
            break;
        }
        parts.push_back(block);
        total += block_chars;
    }
    // Also removes the blank lines with which the first block begins.
    return trim(join(parts, ""));
}

}  // namespace irvo::projects
