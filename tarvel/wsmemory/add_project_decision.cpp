/*
 * Appends a decision, stamped with the local calendar date, to the project's list through
 * change_project_memory, then trims the list to its cap. Equal decisions are kept as separate
 * entries.
 */
#include <chrono>

#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "common/text/english_dates.h"
#include "common/text/iso_time.h"

namespace irvo::wsmemory {

Json add_project_decision(std::int64_t workspace_id, const Json& decision, const Json& reason) {
    return change_project_memory(workspace_id, [&](const Json& project) {
        Json decisions = stored_list(project, "decisions");
        decisions.push_back(Json{{"date", format_time("%Y-%m-%d", local_tm(std::chrono::system_clock::now()))},
                                 {"decision", decision},
                                 {"reason", reason}});
        // New entries go at the end, so the surplus is cut from the front: two over the cap erases
        // the two oldest.
        if (decisions.size() > kMaxProjectDecisions) {
            decisions.erase(decisions.begin(),
                            decisions.begin() + static_cast<std::ptrdiff_t>(decisions.size() - kMaxProjectDecisions));
        }
        return Json{{"decisions", decisions}};
    });
}

}  // namespace irvo::wsmemory
