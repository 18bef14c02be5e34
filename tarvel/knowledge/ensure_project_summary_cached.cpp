/*
 * Gathers the per-file summaries of a project into one JSON request, has the cloud model condense
 * them, and stores the reply as the project's summary. The rows are copied into memory first, so
 * the reading scope is closed before any model call and a new one opens only for the write. An
 * existing project summary is never consulted: each call for a project with files asks the model
 * again.
 */
#include <exception>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"
#include "common/failure/failure.h"
#include "common/json/json.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::knowledge {
namespace {

// The most characters of one file's summary that enter the request, before "…".
constexpr std::size_t kMaxFileSummaryChars = 6000;

constexpr std::string_view kProjectSummarySystemPrompt =
    "Build a project-level summary from file summaries.\n"
    "OUTPUT FORMAT (STRICT):\n"
    "- Output VALID JSON ONLY with keys:\n"
    "  - project_purpose: string\n"
    "  - file_map: array of {filename: string, one_liner: string}\n"
    "  - recommended_workflow: array of short strings\n"
    "  - common_tasks: array of short strings\n"
    "  - risks_or_gotchas: array of short strings\n"
    "Rules:\n"
    "- No citations.\n"
    "- No markdown.\n"
    "- Keep it actionable.\n";

// The LEFT JOIN keeps files that have no summary row yet; their null summary reads as empty text
// and is generated below.
const std::string kSelectFilesSql =
    "SELECT f.id AS project_file_id, f.filename, s.summary FROM project_files f "
    "LEFT JOIN project_file_summaries s ON s.project_file_id = f.id "
    "WHERE f.project_id = $1 AND f.user_id = $2 ORDER BY f.id ASC";

const std::string kDeleteSummarySql = "DELETE FROM project_summaries WHERE project_id = $1 AND user_id = $2";

// The conflict target is project_id alone, so a project has one summary row and a later write also
// replaces its user_id.
const std::string kUpsertSummarySql =
    "INSERT INTO project_summaries (project_id, user_id, summary, updated_at) "
    "VALUES ($1, $2, $3, CURRENT_TIMESTAMP) "
    "ON CONFLICT (project_id) DO UPDATE SET user_id = EXCLUDED.user_id, summary = EXCLUDED.summary, "
    "updated_at = CURRENT_TIMESTAMP";

struct FileRow {
    std::int64_t id;
    std::string filename;
    std::string summary;
};

}  // namespace

std::optional<std::string> ensure_project_summary_cached(UserId user_id, ProjectId project_id) {
    std::vector<FileRow> files;
    {
        storage::DbScope scope = storage::db();
        for (const pqxx::row& row : scope.exec(kSelectFilesSql, project_id, user_id)) {
            std::string filename = field_text(row["filename"]);
            files.push_back(FileRow{row["project_file_id"].as<std::int64_t>(),
                                    trim(filename.empty() ? std::string("file") : filename),
                                    trim(field_text(row["summary"]))});
        }
    }

    // Without files there is nothing to summarize, and a summary left from earlier files would go
    // on describing them.
    if (files.empty()) {
        storage::DbScope scope = storage::db();
        scope.exec(kDeleteSummarySql, project_id, user_id);
        scope.commit();
        return std::nullopt;
    }

    Json entries = Json::array();
    for (FileRow& file : files) {
        std::string summary = std::move(file.summary);
        if (summary.empty()) {
            // Caught per file, so that one failure does not cost the whole project its summary.
            try {
                summary = ensure_project_file_summary_cached(user_id, project_id, file.id).value_or("");
            } catch (const std::exception& failure) {
                log_line("[PROJECT SUMMARY] file summary generation failed: " + file.filename + " " +
                         describe_failure(failure));
                summary.clear();
            }
        }
        // Counts code points, so the cut never splits a UTF-8 sequence: 6500 characters become the
        // first 6000 plus the ellipsis, 6001 in all.
        if (cp_length(summary) > kMaxFileSummaryChars) {
            summary = cp_prefix(summary, kMaxFileSummaryChars) + "\u2026";
        }
        entries.push_back(Json{{"filename", std::move(file.filename)}, {"summary", std::move(summary)}});
    }

    const std::string user_text =
        "Summarize this project from the file summaries.\n\n" + dumps_spaced(Json{{"files", std::move(entries)}});
    const std::string reply = memory::_cloud_llm_text(user_id, kProjectSummarySystemPrompt, user_text, "full");
    // Made before the scope opens; a failure up to here leaves the earlier row untouched.
    std::string stored = stored_summary_text(reply);

    storage::DbScope scope = storage::db();
    scope.exec(kUpsertSummarySql, project_id, user_id, stored);
    scope.commit();
    return stored;
}

}  // namespace irvo::knowledge
