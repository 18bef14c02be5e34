/*
 * Renders a workspace's indexed files as one text section, a line for each path. The list comes
 * from the index table and not from the disk, so a file without an index row is absent. A failure
 * is logged and answered as nullopt, which keeps it apart from a workspace with no rows, whose
 * section holds a fixed text.
 */
#include <exception>

#include "tarvel/storage/storage.h"
#include "tarvel/turn/code_pack_prompt.h"
#include "tarvel/turn/code_pack_texts.h"
#include "common/db/db_scope.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/py_repr.h"

namespace irvo::turn {

std::optional<std::string> workspace_files_part(std::int64_t workspace_id) {
    try {
        pqxx::result rows;
        {
            // The inner block ends the database scope before the text is built; the result holds
            // its own rows.
            storage::DbScope scope = storage::db();
            rows = scope.exec(
                "SELECT path, size_bytes FROM workspace_file_index WHERE workspace_id = $1 AND NOT staged "
                "ORDER BY path",
                workspace_id);
        }
        if (rows.empty()) return "## WORKSPACE FILES\n" + std::string(kEmptyWorkspaceText);
        std::string part = "## WORKSPACE FILES\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) part += "\n";
            // A row "a.txt" with 12 gives "  - a.txt (12 bytes)"; a null size shows kNoneText
            // instead of the number.
            part +=
                "  - " + rows[i]["path"].as<std::string>() + " (" +
                (rows[i]["size_bytes"].is_null() ? std::string(kNoneText) : rows[i]["size_bytes"].as<std::string>()) +
                " bytes)";
        }
        log_line("[CODE PACK] File list: " + std::to_string(rows.size()) + " files");
        return part;
    } catch (const std::exception& failure) {
        log_line("[CODE PACK] File list error: " + error_text(failure));
        return std::nullopt;
    }
}

}  // namespace irvo::turn
