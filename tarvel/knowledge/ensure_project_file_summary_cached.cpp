/*
 * Returns the summary of a project file, asking the model only when no usable one is stored. The
 * extract and its hash are read first; a stored summary counts while its hash equals the
 * extract's. Otherwise the extract, shortened if long, goes to the model, and the reply is stored
 * with that hash. A missing or blank extract gives no summary.
 */
#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::knowledge {
namespace {

// The longest extract sent whole; a longer one is sent as its head, the marker and its tail.
constexpr std::size_t MAX_IN = 120000;
// Head and tail add up to MAX_IN; the marker comes on top of that.
constexpr std::size_t kSummaryHeadChars = 80000;
constexpr std::size_t kSummaryTailChars = 40000;
constexpr std::string_view kTruncationMarker = "\n\n[...TRUNCATED...]\n\n";

constexpr std::string_view kFileSummarySystemPrompt =
    "Summarize a single project file for later retrieval.\n"
    "OUTPUT FORMAT (STRICT):\n"
    "- Output VALID JSON ONLY with keys:\n"
    "  - file_purpose: string\n"
    "  - key_topics: array of short strings\n"
    "  - important_entities: array of short strings\n"
    "  - how_to_use: string\n"
    "  - pitfalls: array of short strings\n"
    "Rules:\n"
    "- No citations.\n"
    "- No markdown.\n"
    "- Be faithful to the text.\n";

const std::string kSelectExtractSql =
    "SELECT sha256, extracted_text, extracted_chars, quality_score FROM project_file_extracts "
    "WHERE project_file_id = $1 AND project_id = $2 AND user_id = $3";

const std::string kSelectSummarySql =
    "SELECT summary, sha256 FROM project_file_summaries "
    "WHERE project_file_id = $1 AND project_id = $2 AND user_id = $3";

// One row per file: a new summary replaces the old one along with its hash.
const std::string kUpsertSummarySql =
    "INSERT INTO project_file_summaries (project_file_id, project_id, user_id, sha256, summary, updated_at) "
    "VALUES ($1, $2, $3, $4, $5, CURRENT_TIMESTAMP) "
    "ON CONFLICT (project_file_id) DO UPDATE SET project_id = EXCLUDED.project_id, user_id = EXCLUDED.user_id, "
    "sha256 = EXCLUDED.sha256, summary = EXCLUDED.summary, updated_at = CURRENT_TIMESTAMP";

// The extract as the model receives it.
std::string model_input(const std::string& extract) {
    if (cp_length(extract) <= MAX_IN) {
        return extract;
    }
    // A negative start counts from the end. Of 150000 characters the first 80000 and the last
    // 40000 are sent, and the 30000 between them are dropped.
    return cp_prefix(extract, kSummaryHeadChars) + std::string(kTruncationMarker) +
           cp_slice(extract, -static_cast<std::ptrdiff_t>(kSummaryTailChars));
}

}  // namespace

std::optional<std::string> ensure_project_file_summary_cached(UserId user_id, ProjectId project_id,
                                                              std::int64_t project_file_id) {
    std::string hash;
    std::string extract;
    {
        // This scope and the next end before the model is called, so neither stays open during
        // that wait.
        storage::DbScope scope = storage::db();
        const pqxx::result rows = scope.exec(kSelectExtractSql, project_file_id, project_id, user_id);
        if (rows.empty()) {
            return std::nullopt;
        }
        hash = trim(field_text(rows[0]["sha256"]));
        extract = field_text(rows[0]["extracted_text"]);
    }
    if (trim(extract).empty()) {
        return std::nullopt;
    }

    {
        storage::DbScope scope = storage::db();
        const pqxx::result rows = scope.exec(kSelectSummarySql, project_file_id, project_id, user_id);
        if (!rows.empty()) {
            std::string summary = trim(field_text(rows[0]["summary"]));
            // An empty summary is not a hit, even under the right hash, and is made again.
            if (trim(field_text(rows[0]["sha256"])) == hash && !summary.empty()) {
                return summary;
            }
        }
    }

    const std::string user_text = "Summarize this file.\n\n[FILE_EXTRACT]\n" + model_input(extract) + "\n";
    const std::string reply = memory::_cloud_llm_text(user_id, kFileSummarySystemPrompt, user_text, "full");
    std::string stored = stored_summary_text(reply);

    storage::DbScope scope = storage::db();
    // Stores the hash read at the start: if the extract was replaced while the model worked, the
    // hashes differ and the next call makes a new summary.
    scope.exec(kUpsertSummarySql, project_file_id, project_id, user_id, hash, stored);
    scope.commit();
    return stored;
}

}  // namespace irvo::knowledge
