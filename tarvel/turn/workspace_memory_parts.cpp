/*
 * Collects up to three headed sections from a workspace's memory document: the snippet on every
 * turn, the summary and the history on the first turn only. The sections keep that order, and an
 * empty text adds none. A failure is logged instead of thrown, so the answer is then a shorter or
 * empty list.
 */
#include <exception>

#include "tarvel/turn/code_pack_prompt.h"
#include "tarvel/wsmemory/wsmemory.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/code_points.h"

namespace irvo::turn {

std::vector<std::string> workspace_memory_parts(std::int64_t workspace_id, bool first_turn) {
    std::vector<std::string> parts;
    try {
        // No row reads as null: nothing to add.
        Json document = wsmemory::read_memory_document(workspace_id);
        // A null or otherwise falsy document becomes an empty object, so the lookups below need no
        // case of their own for it.
        if (!json_truthy(document)) document = Json::object();

        const std::string snippet = json_text(document, "snippet");
        const std::string summary = json_text(document, "workspace_summary");
        if (!snippet.empty()) parts.push_back("## THIS PROJECT\n" + snippet);
        if (!summary.empty() && first_turn) {
            parts.push_back("## PROJECT CONTEXT\n" + summary);
            log_line("[CODE PACK] Injected workspace_summary (" + std::to_string(cp_length(summary)) +
                     " chars) - first turn");
        }
        const std::string history = json_text(document, "workspace_history");
        if (!history.empty() && first_turn) {
            parts.push_back("## RECENT WORK IN THIS WORKSPACE\n" + history);
            log_line("[CODE PACK] Injected workspace_history (" + std::to_string(cp_length(history)) +
                     " chars) - first turn");
        }
    } catch (const std::exception& failure) {
        log_line("[CODE PACK] Workspace context load failed: " + error_text(failure));
    }
    // Reached after a failure too: the list lives outside the try, so sections added before the
    // throw are kept.
    return parts;
}

}  // namespace irvo::turn
