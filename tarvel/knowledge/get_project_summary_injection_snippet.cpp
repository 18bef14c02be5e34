/*
 * Assembles a prompt snippet about a project from stored summaries, without calling a model. All
 * rows are read first, giving one display line per file; the user's message then decides which of
 * those lines are shown. A question about the whole project gets a long file list, any other
 * message a short one, preceded by the line of a file it names. Blocks without content are left
 * out, so the result can be empty.
 */
#include <array>
#include <exception>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"
#include "common/json/json.h"
#include "common/regex/regex.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/contains_any.h"
#include "common/text/lines.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::knowledge {
namespace {

// Phrases that ask about the project as a whole.
constexpr std::array<std::string_view, 10> kOverviewPhrases = {"what files",
                                                               "which files",
                                                               "list files",
                                                               "files are in this project",
                                                               "summarize the project",
                                                               "project summary",
                                                               "what is this project",
                                                               "what's in the project",
                                                               "what documents",
                                                               "what docs"};

// Stands in for the one-liner of a file whose summary is absent, is not a JSON object or gives
// neither purpose nor topics.
constexpr std::string_view kPendingText = "File available (summary pending).";
constexpr std::size_t kMaxOneLinerChars = 180;
constexpr std::size_t kMaxBlurbChars = 800;
constexpr std::size_t kMaxTopics = 3;
constexpr std::size_t kOverviewFileLines = 40;
constexpr std::size_t kFileLines = 8;

const std::string kSelectProjectSummarySql =
    "SELECT summary FROM project_summaries WHERE project_id = $1 AND user_id = $2 LIMIT 1";

const std::string kSelectFilesSql =
    "SELECT f.filename, s.summary FROM project_files f "
    "LEFT JOIN project_file_summaries s ON s.project_file_id = f.id "
    "WHERE f.project_id = $1 AND f.user_id = $2 ORDER BY f.id ASC";

// The file name a message mentions: the first name with one of the known extensions.
std::optional<std::string> mentioned_file_name(const std::string& test_text) {
    // Static, so the pattern is compiled once. The name part admits no slash: "open src/main.py"
    // gives "main.py".
    static const Regex kFileNamePattern(R"(\b([\w\-]+\.(?:py|tsx|ts|js|pdf|docx|md|txt|csv|json|yaml|yml|sql))\b)",
                                        Regex::kIgnoreCase);
    const std::optional<Match> match = kFileNamePattern.search(test_text);
    if (!match) {
        return std::nullopt;
    }
    return match->str(1);
}

// The first `max_chars` characters without trailing white space, and "…", for a longer text.
std::string cut_with_ellipsis(std::string text, std::size_t max_chars) {
    if (cp_length(text) <= max_chars) {
        return text;
    }
    // The ellipsis comes on top of the limit, so a result can have max_chars + 1 characters. With
    // a limit of 5, "abcd efgh" is cut to "abcd ", trimmed to "abcd" and returned as "abcd…".
    return rtrim(cp_prefix(text, max_chars)) + "\u2026";
}

// The one-liner a stored file summary gives: its `file_purpose`, else its first key topics;
// "" when it gives none.
std::string one_liner_of(const std::string& summary) {
    if (summary.empty()) {
        return "";
    }
    const std::optional<Json> parsed = try_parse_json(summary);
    if (!parsed || !parsed->is_object()) {
        return "";
    }
    std::string one_liner;
    if (!json_is_empty(*parsed, "file_purpose")) {
        const Json& purpose = (*parsed)["file_purpose"];
        // A purpose of another type ends the search here: the key topics are not tried, and the
        // caller shows the pending text.
        if (!purpose.is_string()) {
            return "";
        }
        one_liner = trim(purpose.get<std::string>());
    }
    // Reached with an empty one_liner when the purpose is missing or blank. Of the topics "auth",
    // "db", "api" and "ui" the first three are kept, as "auth / db / api".
    if (one_liner.empty() && parsed->contains("key_topics")) {
        const Json& topics = (*parsed)["key_topics"];
        if (topics.is_array() && !topics.empty()) {
            for (std::size_t i = 0; i < topics.size() && i < kMaxTopics; ++i) {
                if (i > 0) {
                    one_liner += " / ";
                }
                one_liner += py_str(topics[i]);
            }
        }
    }
    return one_liner;
}

// The project's purpose from its stored summary, or the stored text itself.
std::string blurb_of(const std::string& project_summary) {
    std::string blurb = trim(project_summary);
    if (blurb.empty()) {
        return blurb;
    }
    // Plain text, or JSON without a usable purpose, stays as it is stored. A purpose of white
    // space only makes the blurb empty, which drops the summary block.
    const std::optional<Json> parsed = try_parse_json(blurb);
    if (parsed && parsed->is_object() && !json_is_empty(*parsed, "project_purpose")) {
        const Json& purpose = (*parsed)["project_purpose"];
        if (purpose.is_string()) {
            blurb = trim(purpose.get<std::string>());
        }
    }
    return blurb;
}

// Puts line breaks only between lines, none at the end; a count above the number of lines takes
// them all.
std::string joined_first(const std::vector<std::string>& lines, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < count; ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += lines[i];
    }
    return out;
}

}  // namespace

std::string get_project_summary_injection_snippet(UserId user_id, ProjectId project_id, std::string_view user_text) {
    std::string project_summary;
    std::vector<std::string> file_lines;
    {
        storage::DbScope scope = storage::db();
        const pqxx::result summary_rows = scope.exec(kSelectProjectSummarySql, project_id, user_id);
        if (!summary_rows.empty()) {
            project_summary = field_text(summary_rows[0]["summary"]);
        }
        // Builds a line for every file, not just those within the display limits, so that a file
        // named in the message is found however late it comes in the list.
        for (const pqxx::row& row : scope.exec(kSelectFilesSql, project_id, user_id)) {
            std::string one_liner = one_liner_of(trim(field_text(row["summary"])));
            if (one_liner.empty()) {
                one_liner = kPendingText;
            }
            // The lookup of a mentioned file matches the "- <name>:" start of this line, so the
            // two must change together.
            file_lines.push_back("- " + trim(one_line(field_text(row["filename"]))) + ": " +
                                 cut_with_ellipsis(std::move(one_liner), kMaxOneLinerChars));
        }
    }

    // Lower-cased because the overview phrases are written in lower case: "What files are here?"
    // then contains "what files".
    const std::string test_text = to_lower(trim(decode_utf8_replace(user_text)));
    const bool wants_overview = contains_any(test_text, kOverviewPhrases);
    const std::optional<std::string> mentioned_file = mentioned_file_name(test_text);

    std::vector<std::string> blocks;
    const std::string blurb = cut_with_ellipsis(blurb_of(project_summary), kMaxBlurbChars);
    if (!blurb.empty()) {
        blocks.push_back("[PROJECT_SUMMARY]\n" + blurb);
    }
    if (!file_lines.empty()) {
        // An overview question takes precedence: a file named in the same message gets no block of
        // its own.
        if (wants_overview) {
            blocks.push_back("[PROJECT_FILES]\n" + joined_first(file_lines, kOverviewFileLines));
        } else {
            if (mentioned_file) {
                // The closing colon makes the whole name match: "- a.js:" does not find the line
                // of "a.json". Both sides are lower-cased, so "readme.md" finds "README.md".
                const std::string prefix = "- " + to_lower(*mentioned_file) + ":";
                for (const std::string& line : file_lines) {
                    if (to_lower(line).starts_with(prefix)) {
                        blocks.push_back("[PROJECT_FILE]\n" + line);
                        // Only the first matching line, the one with the lowest file id, is shown.
                        break;
                    }
                }
            }
            // Added whether or not a file was named; a named file among the first eight therefore
            // appears in both blocks.
            blocks.push_back("[PROJECT_FILES]\n" + joined_first(file_lines, kFileLines));
        }
    }

    std::string snippet;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) {
            snippet += "\n\n";
        }
        snippet += blocks[i];
    }
    return trim(snippet);
}

}  // namespace irvo::knowledge
