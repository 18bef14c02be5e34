#include "tarvel/routing/routing.h"
#include "tarvel/routing/routing_internal.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/contains_any.h"
#include "common/text/white_space.h"

namespace irvo::routing {

// The searches look for the set-up of a FastAPI web application and for Python function
// definitions.
const std::array<std::string_view, 6> PROJECT_FILES_QUERIES = {"import ", "def ",          "class ",
                                                               "FastAPI", "PROJECTS_ROOT", "project_id"};
const std::array<std::string_view, 5> PROJECT_OVERVIEW_QUERIES = {"FastAPI", "projects", "PROJECTS_ROOT", "/api/",
                                                                  "build_messages_for_model"};
const std::array<std::string_view, 5> PROJECT_IMPROVE_QUERIES = {"project_summary", "scan", "ingest", "vector",
                                                                 "build_messages_for_model"};
const std::array<std::string_view, 9> PROJECT_FALLBACK_QUERIES = {
    "app = FastAPI", "/api/chat/stream",  "build_messages_for_model",
    "PROJECTS_ROOT", "def api_projects_", "def extract_",
    "project_file",  "stored_path",       "sha256"};

namespace {

constexpr std::string_view kFilesTriggers[] = {"what files", "files do we have", "list files"};
constexpr std::string_view kOverviewTriggers[] = {"project about", "what is this project", "overview"};
constexpr std::string_view kImproveTriggers[] = {"improve", "understanding"};

// Trimmed from both ends of a message word.
constexpr std::string_view QUERY_WORD_TRIM_CHARS = ".,:;!?()[]{}\"'";

// The words of a message taken as queries: at most kQueryWords, each of kShortestQueryWord to
// kLongestQueryWord characters.
constexpr std::size_t kQueryWords = 5;
constexpr std::size_t kShortestQueryWord = 4;
constexpr std::size_t kLongestQueryWord = 32;

template <std::size_t N>
std::vector<std::string> copy_of(const std::array<std::string_view, N>& table) {
    return std::vector<std::string>(table.begin(), table.end());
}

}  // namespace

std::vector<std::string> _project_queries_from_user_text(std::string_view user_text) {
    const std::string lowered = to_lower(user_text);
    if (contains_any(lowered, kFilesTriggers)) return copy_of(PROJECT_FILES_QUERIES);
    if (contains_any(lowered, kOverviewTriggers)) return copy_of(PROJECT_OVERVIEW_QUERIES);
    if (lowered.find("projects") != std::string::npos && contains_any(lowered, kImproveTriggers)) {
        return copy_of(PROJECT_IMPROVE_QUERIES);
    }
    // The words as split_whitespace cuts them, read only until kQueryWords have been taken.
    std::vector<std::string> words;
    for_each_word(user_text, [&](std::string_view word) {
        std::string trimmed = trim_chars(word, QUERY_WORD_TRIM_CHARS);
        const std::size_t length = cp_length(trimmed);
        if (length >= kShortestQueryWord && length <= kLongestQueryWord) words.push_back(std::move(trimmed));
        return words.size() < kQueryWords;
    });
    return words;
}

}  // namespace irvo::routing
