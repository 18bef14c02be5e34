/*
 * Searches a workspace's files for a literal text by running rg and feeding its output to an
 * RgOutputReader as it arrives. Input and workspace are checked before the process starts. The way
 * the run ended then decides between an error and an answer, and the collected hits become JSON.
 */
#include <chrono>

#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/http/http_error.h"
#include "common/process/process.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::workspaces {
namespace {

// Longest run of rg.
constexpr std::chrono::seconds kSearchTimeout{60};
// The answer stops growing here: rg is stopped once the hits or its output reach these limits.
constexpr std::size_t kMaxTotalHits = 20000;
constexpr std::size_t kMaxOutputBytes = 64 * 1024 * 1024;
// The hits a search answers when it names no `max_hits`, and the most it may name.
constexpr std::int64_t kDefaultHits = 200;
constexpr std::int64_t kMaxHits = 2000;

// A line or column that could not be read as a number is answered as null.
Json optional_number(const std::optional<std::int64_t>& number) {
    return number ? Json(*number) : Json();
}

}  // namespace

Json search_code_workspace(std::int64_t workspace_id, const Json& payload) {
    require_code_pack();
    const UserId user_id = storage::ensure_local_user_id();
    const std::string query = payload_text(payload, {"query"});
    if (query.empty()) throw HttpError(400, "query is required");
    const std::string glob = payload_text(payload, {"glob"});
    // A missing max_hits means 200; the accepted range is 1 to 2000.
    const std::int64_t max_hits = payload_limit(payload, "max_hits", kDefaultHits, 1, kMaxHits);
    refuse_nul_argument(query, "query");
    refuse_nul_argument(glob, "glob");
    const GuardedWorkspace workspace = require_workspace(user_id, WorkspaceId{workspace_id});
    const std::string root = workspace.real_root.string();

    ProcessSpec spec;
    // The query is matched literally, and without regard to case unless it holds a capital letter.
    // The --max-count limit applies to each file, not to the whole search: with max_hits 200,
    // three files of 500 matching lines can give 600 hits or more, since --vimgrep prints each
    // match on a line separately. The --null option puts a NUL after the path, which the reader
    // needs to split records.
    spec.argv = {"rg",
                 "--fixed-strings",
                 "--vimgrep",
                 "--no-heading",
                 "--smart-case",
                 "--hidden",
                 "--glob=!.git/**",
                 "--glob=!**/node_modules/**",
                 "--max-count",
                 std::to_string(max_hits),
                 "--null"};
    if (!glob.empty()) spec.argv.push_back("--glob=" + glob);
    // Everything after "--" is taken as an operand, so a query such as "-v" is searched for and
    // not read as an option.
    spec.argv.insert(spec.argv.end(), {"--", query, root});
    spec.working_dir = workspace.real_root;
    spec.timeout = kSearchTimeout;
    spec.output_cap = kChildMessageBytes;  // standard error
    // Gets the same resolved root that rg is given, because the reader strips that prefix from
    // each printed path.
    RgOutputReader reader(root, kMaxTotalHits, kMaxOutputBytes);
    // A false from the reader means a limit is reached.
    spec.on_stdout = [&](std::string_view piece) { return reader.feed(piece); };
    const ProcessResult result = run_process(spec);

    switch (result.outcome) {
        case ProcessOutcome::Exited:
        case ProcessOutcome::Stopped:
            break;
        case ProcessOutcome::NotFound:
            throw HttpError(500, "ripgrep (rg) not found. Install ripgrep to use workspace search.");
        case ProcessOutcome::TimedOut:
            throw HttpError(500, "search timed out after " + std::to_string(kSearchTimeout.count()) + " seconds");
        default:
            throw std::runtime_error(result.error.empty() ? "rg failed" : result.error);
    }
    // Only a run that ended by itself can leave a complete last record without a line feed. After
    // a stop, the pending bytes may be a record cut short, so they are not taken.
    if (result.outcome == ProcessOutcome::Exited) reader.finish();
    // rg answers 2 for any error, one unreadable file included: the hits it found still stand.
    if (result.outcome == ProcessOutcome::Exited && result.exit_code == 2 && reader.hits().empty()) {
        const std::string why = trim(decode_utf8_replace(result.stderr_text));
        throw HttpError(400, why.empty() ? "rg error" : why);
    }

    Json hits = Json::array();
    for (const SearchHit& hit : reader.hits()) {
        hits.push_back(Json{{"path", hit.path},
                            {"line", optional_number(hit.line)},
                            {"col", optional_number(hit.col)},
                            {"text", hit.text}});
    }
    // The answer shows the root as stored, not the resolved one that was searched. hit_count must
    // stay ahead of hits, since the fields are evaluated in order and hits is moved from.
    return Json{{"ok", true},
                {"workspace_id", workspace_id},
                {"root_path", workspace.root},
                {"query", query},
                {"glob", glob.empty() ? Json() : Json(glob)},
                {"max_hits", max_hits},
                {"hit_count", hits.size()},
                {"hits", std::move(hits)}};
}

}  // namespace irvo::workspaces
