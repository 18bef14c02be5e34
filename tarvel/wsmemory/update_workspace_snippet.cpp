/*
 * Asks the cloud model for a short description of the codebase and stores it under `snippet`. The
 * indexed file list and the earlier snippet go into one prompt; the reply is trimmed, cut and
 * stored only if something remains. Every failure return inside the try block comes before the
 * store, so those paths leave the old snippet in place.
 */
#include <exception>
#include <string>

#include "tarvel/core/core.h"
#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::wsmemory {
namespace {

// Twice the 200 characters the prompt asks for, so a somewhat longer answer still fits whole.
constexpr std::size_t kMaxSnippetChars = 400;

}  // namespace

Json update_workspace_snippet(std::int64_t workspace_id, const std::optional<std::string>& local_api_key) {
    try {
        const std::vector<IndexedFile> files = indexed_files(workspace_id);
        if (files.empty()) return failure("No files indexed");

        // A stored snippet that is not text throws here, before a cloud call is spent on it.
        const std::string old_snippet = document_text(document_object(read_memory_document(workspace_id)), "snippet");

        const std::string prompt =
            "Based on these project files, write a 2-3 line summary (max 200 chars).\n"
            "Be specific about what this codebase IS and what it DOES.\n"
            "\n"
            "FILES:\n" +
            file_list(files) +
            "\n"
            "\n"
            "CURRENT SUMMARY: " +
            (old_snippet.empty() ? std::string("This is a new workspace.") : old_snippet) +
            "\n"
            "\n"
            "Write ONLY the summary, nothing else:";

        const HaikuAnswer answer = ask_haiku(prompt, std::string(core::kHaiku35Model), local_api_key);
        if (answer.status != 200) return failure("Haiku call failed: " + std::to_string(answer.status));
        const std::string snippet = cp_prefix(trim(answer.reply), kMaxSnippetChars);
        // The status is known to be 200 here, so a blank reply is reported under that number.
        if (snippet.empty()) return failure("Haiku call failed: 200");

        store_workspace_text(workspace_id, "snippet", snippet);
        log_line("[WORKSPACE SNIPPET] Updated: " + log_preview(snippet));
        return Json{{"ok", true}, {"snippet", snippet}};
    } catch (const std::exception& error) {
        log_line(std::string("[WORKSPACE SNIPPET] Error: ") + error.what());
        return failure(error.what());
    }
}

}  // namespace irvo::wsmemory
