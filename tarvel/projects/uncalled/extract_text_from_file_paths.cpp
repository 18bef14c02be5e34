/*
 * Builds one prompt text from a list of files: a coverage header followed by a block per file with
 * text. Each item is resolved to an existing path, its kind is taken from its name, and
 * read_file_text picks the matching reader. The main loop then charges the text against a shared
 * character budget, so the order of the list decides which files get in. Counters and notes
 * gathered in the loop become the header, which is why the header is put together last.
 */
#include "tarvel/projects/uncalled/uncalled.h"

#include <exception>
#include <stdexcept>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/projects/item_name.h"
#include "tarvel/projects/projects.h"
#include "common/failure/failure.h"
#include "common/files/files.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/split_join.h"
#include "common/text/text_file_decoder.h"
#include "embrix/services/documents/documents.h"
#include "embrix/services/pdf_text/pdf_text.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::projects {
namespace {

// Characters held back from the file budget for the coverage header.
constexpr std::int64_t kCoverageReserve = 520;

// The item's path when it is a non-empty text naming something that exists.
std::optional<std::string> item_path(const Json& item) {
    const auto path = item.find("path");
    if (path == item.end() || !path->is_string() || path->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    // With an error code a path that cannot be examined counts as missing instead of throwing.
    std::error_code ignored;
    if (!std::filesystem::exists(path->get<std::string>(), ignored)) {
        return std::nullopt;
    }
    return path->get<std::string>();
}

std::string read_docx_text(const std::string& name, const std::string& path) {
    try {
        const docx::BodyText body = docx::Document::open(path).body_text();
        return services::sanitize_text(join(docx::body_text_lines(body, true), "\n"));
    } catch (const std::exception& failure) {
        log_line("[DOCX INGEST] failed: " + name + " " + path + " " + describe_failure(failure));
        // The caller takes empty text as nothing to include, so a broken document drops out
        // without ending the run.
        return "";
    }
}

std::string read_file_text(const std::string& name, const std::string& path, const std::string& kind,
                           const std::string& mode) {
    const services::PdfTextFn& text_layer = core::settings().pdf_extract_text;
    // Without a configured text reader a PDF falls through to the plain-text read at the end.
    if (kind == "pdf" && text_layer) {
        auto [text, record] = services::extract_pdf_text(path, mode, text_layer);
        log_line("[PDF INGEST] project_file " + std::filesystem::path(path).filename().string() + " " +
                 py_repr(record));
        return services::sanitize_text(text);
    }
    if (kind == "docx") {
        return read_docx_text(name, path);
    }
    const FilePrefix file = read_file_prefix(path, services::kMaxExtractedTextBytes);
    return services::sanitize_text(universal_newlines(decode_text_file(file.bytes, BadBytes::ignore)));
}

}  // namespace

std::string extract_text_from_file_paths(const Json& files, std::int64_t max_chars,
                                         std::optional<std::string_view> mode_tag) {
    if (!files.is_array()) {
        throw std::invalid_argument(std::string("files must be a list, not ") + files.type_name());
    }
    const std::string mode = services::normalize_mode_tag(mode_tag);
    // The default cap of 20000 leaves 19480 characters for file text; a cap of 520 or less leaves
    // none.
    const std::int64_t budget = std::max<std::int64_t>(0, max_chars - kCoverageReserve);

    std::int64_t considered = 0;
    std::int64_t included = 0;
    std::int64_t truncated = 0;
    std::int64_t total = 0;
    std::vector<std::string> notes;
    std::string blocks;
    for (const Json& item : files) {
        if (!item.is_object()) {
            throw std::invalid_argument(std::string("a file item must be an object, not ") + item.type_name());
        }
        const std::string name = item_name(item, "file");
        const std::optional<std::string> path = item_path(item);
        if (!path) {
            continue;
        }
        // Counts files that exist, including those that later prove empty or unreadable; missing
        // paths are not counted.
        ++considered;
        const std::string lower_name = to_lower(name);
        const std::size_t dot = lower_name.rfind('.');
        // "Report.PDF" gives "pdf"; a name without a dot gives the empty kind and is read as plain
        // text.
        const std::string kind = dot == std::string::npos ? "" : lower_name.substr(dot + 1);

        std::string text;
        try {
            text = read_file_text(name, *path, kind, mode);
        } catch (const std::exception& failure) {
            log_line("[PROJECT FILE EXTRACT] failed: " + name + " " + *path + " " + describe_failure(failure));
            text.clear();
        }
        if (text.empty()) {
            continue;
        }
        const std::int64_t remaining = budget - total;
        // Reached only when the budget is zero from the start, since the check at the loop's end
        // stops as soon as it is used up.
        if (remaining <= 0) {
            break;
        }
        // Lengths and cuts count code points, not bytes, and the length must be taken before text
        // is moved from below.
        const auto length = static_cast<std::int64_t>(cp_length(text));
        const bool cut = length > remaining;
        // With a budget of 19480 and 19000 used, a text of 1000 characters is cut to 480 and
        // marked TRUNCATED; the total reaches 19480 and the loop ends.
        const std::string taken = cut ? cp_prefix(text, static_cast<std::size_t>(remaining)) : std::move(text);
        const std::int64_t taken_chars = cut ? remaining : length;
        const char* status = cut ? "TRUNCATED" : "FULL";
        truncated += cut ? 1 : 0;
        total += taken_chars;
        ++included;
        // one_line keeps a name with line breaks from spilling over the note or the block heading.
        notes.push_back("- " + one_line(name) + ": ingested " + std::to_string(taken_chars) + " chars (" + status +
                        ")");
        blocks += "\n\n--- Project File: " + one_line(name) + " (ingested " + std::to_string(taken_chars) + " chars; " +
                  status + ") ---\n" + taken;
        if (total >= budget) {
            break;
        }
    }

    std::string result = "[Project Files Coverage]\n- Considered: " + std::to_string(considered) +
                         "\n- Included: " + std::to_string(included) +
                         "\n- Truncated files: " + std::to_string(truncated) +
                         "\n- Total ingested chars: " + std::to_string(total) + " / cap " + std::to_string(max_chars);
    if (included > 0) {
        result += "\n- Per-file:\n" + join(notes, "\n");
    }
    result += "\n\n" + blocks;
    // Notes and block headings are not charged to the budget, so many files can push the result
    // past the cap; this cut then takes from the end.
    return cp_prefix(result, static_cast<std::size_t>(std::max<std::int64_t>(0, max_chars)));
}

}  // namespace irvo::projects
