/*
 * Gathers evidence from a project's files for one user message. It lists the files, derives
 * queries from the message, searches with them, and adds the fallback queries when hits are few.
 * The hits become windows of text, or the tops of the first listed files if no window could be
 * made. Most steps catch their own failures, so a later step still runs with whatever the earlier
 * ones found.
 */
#include <algorithm>
#include <chrono>

#include "tarvel/routing/routing_internal.h"
#include "tarvel/routing/routing.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/white_space.h"

namespace irvo::routing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kListedFiles = 2000;
// Compared with the raw number of merged hits, in which one line found by two queries counts
// twice.
constexpr std::size_t kFallbackBelowHits = 6;
constexpr int kMaxSlices = 5;
constexpr int kWindow = 18;
constexpr std::int64_t kTopOfFileLines = 120;
// Without a window around a hit, the top lines of this many listed files are read.
constexpr std::size_t kTopOfFileFiles = 2;
// The hits asked of each search of the message's queries, and of each fallback query.
constexpr std::int64_t kHitsPerQuery = 15;
constexpr std::int64_t kHitsPerFallbackQuery = 10;

// The searches of one loop call: what they found and which queries they tried, within one
// shared time budget.
class LoopSearch {
public:
    LoopSearch(std::int64_t project_id, Clock::time_point deadline) : project_id_(project_id), deadline_(deadline) {}

    // Can be called repeatedly: tried_ and the deadline carry over, so a query such as
    // "PROJECTS_ROOT", present in both the files table and the fallback table, is searched only
    // once.
    template <typename Queries>
    void run(const Queries& queries, std::int64_t max_hits_each) {
        for (const auto& query : queries) {
            const std::string q = trim(query);
            if (q.empty() || std::find(tried_.begin(), tried_.end(), q) != tried_.end()) continue;
            // Recorded before the search, so a query that fails isn't tried again by a later run.
            tried_.push_back(q);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) return;  // the budget is spent: no more searches
            try {
                // The timeout is the smaller of the time left and the usual limit, so one slow
                // search can't be given more than the remaining budget.
                const Json answer = api_projects_search({project_id_, cp_prefix(q, kProjectQueryChars), max_hits_each},
                                                        std::min(left, kProjectSearchTimeout));
                for (const Json& hit : answer.value("hits", Json::array())) {
                    merged_hits_.push_back(hit);
                }
            } catch (const std::exception&) {
                // A failed search adds nothing.
            }
        }
    }

    const Json& merged_hits() const { return merged_hits_; }

private:
    const std::int64_t project_id_;
    const Clock::time_point deadline_;
    Json merged_hits_ = Json::array();
    std::vector<std::string> tried_;
};

// A failed listing gives an empty list, which also leaves no files for the top-of-file step, but
// the searches still go ahead.
std::vector<std::string> listed_files(std::int64_t project_id) {
    std::vector<std::string> files;
    try {
        const Json answer = api_projects_list_files({project_id, kListedFiles});
        for (const Json& entry : answer.value("files", Json::array())) {
            std::string rel_path = entry.value("rel_path", std::string());
            if (!rel_path.empty()) files.push_back(std::move(rel_path));
        }
    } catch (const std::exception& error) {
        log_line("[PROJECT LOOP] list_files failed: " + one_line(describe_failure(error)));
        files.clear();
    }
    return files;
}

}  // namespace

Json projects_tool_loop(std::int64_t project_id, std::string_view user_text) {
    return projects_tool_loop(project_id, user_text, kProjectLoopSearchBudget);
}

Json projects_tool_loop(std::int64_t project_id, std::string_view user_text, std::chrono::milliseconds search_budget) {
    // All three keys are set up front, so the record has the same shape whichever step fails;
    // "files" keeps its list if a later step throws.
    Json result = {{"files", Json::array()}, {"evidence_slices", Json::array()}, {"evidence_text", ""}};
    try {
        const std::vector<std::string> files = listed_files(project_id);
        result["files"] = files;

        // The clock starts after the listing, and the deadline is checked only by searches;
        // reading the windows afterwards isn't bound by it.
        LoopSearch search(project_id, Clock::now() + search_budget);
        std::vector<std::string> queries;
        try {
            queries = _project_queries_from_user_text(user_text);
        } catch (const std::exception&) {
            queries.clear();
        }
        search.run(queries, kHitsPerQuery);
        if (search.merged_hits().size() < kFallbackBelowHits) {
            search.run(PROJECT_FALLBACK_QUERIES, kHitsPerFallbackQuery);
        }

        Json slices = Json::array();
        try {
            slices = build_project_evidence(project_id, search.merged_hits(), kMaxSlices, kWindow);
        } catch (const std::exception&) {
            slices = Json::array();
        }
        // Reached when nothing was hit and also when no hit could be read.
        if (slices.empty()) {
            for (std::size_t i = 0; i < files.size() && i < kTopOfFileFiles; ++i) {
                try {
                    slices.push_back(_project_read_slice(project_id, files[i], 1, kTopOfFileLines));
                } catch (const std::exception&) {
                    // An unreadable file is left out.
                }
            }
        }
        if (!slices.empty()) {
            // Rendering must come before the move below, which gives the slices away.
            result["evidence_text"] = render_project_evidence(slices);
            result["evidence_slices"] = std::move(slices);
        }
    } catch (const std::exception& error) {
        // Not expected (memory, say); the loop still answers a whole record.
        log_line("[PROJECT LOOP] failed: " + one_line(describe_failure(error)));
    }
    return result;
}

}  // namespace irvo::routing
