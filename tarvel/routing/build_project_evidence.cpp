/*
 * Turns search hits into a few windows of file text. Hits are taken in the order given, and the
 * first usable one in each block of a file decides the window for that block.
 */
#include <set>
#include <utility>

#include "tarvel/routing/routing.h"
#include "tarvel/routing/routing_internal.h"
#include "common/text/parse_int.h"

namespace irvo::routing {
namespace {

// Accepts an integer, a float (cut toward zero) or a numeric string; 0 stands for no usable line,
// and the caller drops such hits.
std::int64_t line_of(const Json& hit) {
    const auto found = hit.find("line");
    if (found == hit.end()) return 0;
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_number()) return static_cast<std::int64_t>(found->get<double>());
    if (found->is_string()) return try_parse_int(found->get<std::string>()).value_or(0);
    return 0;
}

std::string rel_path_of(const Json& hit) {
    const auto found = hit.find("rel_path");
    if (found == hit.end() || found->is_null()) return "";
    return found->is_string() ? found->get<std::string>() : py_str(*found);
}

}  // namespace

Json build_project_evidence(std::int64_t project_id, const Json& hits, int max_slices, int window) {
    Json slices = Json::array();
    std::set<std::pair<std::string, std::int64_t>> seen;
    for (const Json& hit : hits) {
        if (!hit.is_object()) continue;
        const std::string rel_path = rel_path_of(hit);
        const std::int64_t line = line_of(hit);
        if (rel_path.empty() || line <= 0) continue;
        if (!seen.emplace(rel_path, line / kEvidenceBlockLines).second) continue;
        try {
            slices.push_back(
                _project_read_slice(project_id, rel_path, std::max<std::int64_t>(1, line - window), line + window));
        } catch (const std::exception&) {
            continue;  // an unreadable hit gives no window; its block stays used
        }
        if (static_cast<int>(slices.size()) >= max_slices) break;
    }
    return slices;
}

}  // namespace irvo::routing
