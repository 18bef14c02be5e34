/*
 * Has the cloud model rewrite a workspace's project context and stores the result as
 * `workspace_summary`. The workspace must be found for the user, its directory must exist and at
 * least one indexed file must still be on disk before the model is asked. The stored summary goes
 * into the prompt together with the snippet, so a new text can build on the last one. The failure
 * returns inside the try block come before the store and leave the old summary in place.
 */
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "tarvel/core/core.h"
#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::wsmemory {
namespace {

constexpr std::size_t kLongSummaryChars = 1500;  // longer answers are cut ...
constexpr std::size_t kCutSummaryChars = 1000;   // ... to this, at the last space within it

namespace fs = std::filesystem;

// The summary as stored: the trimmed answer, a long one cut at its last space before
// kCutSummaryChars and marked with "...".
std::string stored_summary(const std::string& reply) {
    std::string summary = trim(reply);
    // The gap between the two limits spares answers only a little too long: 1200 characters stay
    // whole, while 1600 are first cut to 1000.
    if (cp_length(summary) <= kLongSummaryChars) return summary;
    summary = cp_prefix(summary, kCutSummaryChars);
    const std::size_t space = summary.rfind(' ');
    // In plain ASCII text with its last space at index 994, 994 characters remain and the dots
    // make 997. Without a space all 1000 stay, giving 1003.
    if (space != std::string::npos) summary.erase(space);
    return summary + "...";
}

bool is_directory(const std::string& path) {
    std::error_code error;
    // The error_code overload answers false where the other would throw, so an unreadable path
    // counts as a missing directory.
    return !path.empty() && fs::is_directory(path, error);
}

bool is_existing_file(const fs::path& path) {
    std::error_code error;
    // Directories fail this test too, so only regular files (or links to them) reach the prompt.
    return fs::is_regular_file(path, error);
}

}  // namespace

Json update_workspace_summary(UserId user_id, WorkspaceId workspace_id,
                              const std::optional<std::string>& local_api_key) {
    try {
        const std::optional<storage::WorkspaceRow> workspace = storage::find_workspace(user_id, workspace_id);
        if (!workspace) return failure("Workspace not found");
        const std::string& root_path = workspace->root_path;
        if (!is_directory(root_path)) {
            log_line("[WORKSPACE SUMMARY] root_path doesn't exist: " + root_path);
            return failure("Workspace directory doesn't exist");
        }

        std::vector<IndexedFile> files;
        // The returned vector lives as long as the loop, so its entries can be moved out instead
        // of copied.
        for (IndexedFile& file : indexed_files(workspace_id.value())) {
            // Index rows can outlast their files; dropping those keeps the prompt's "verified to
            // exist" true.
            if (is_existing_file(fs::path(root_path) / file.path)) files.push_back(std::move(file));
        }
        if (files.empty()) {
            log_line("[WORKSPACE SUMMARY] No real files found in " + root_path);
            return failure("No files exist in workspace");
        }

        // One read serves both texts, so the summary and snippet come from the same state of the
        // document. Either one not being text throws before the cloud call.
        const Json document = document_object(read_memory_document(workspace_id.value()));
        const std::string old_summary = document_text(document, "workspace_summary");
        const std::string old_snippet = document_text(document, "snippet");

        const std::string prompt =
            "You are updating the project context for a code workspace.\n"
            "\n"
            "CURRENT PROJECT SNIPPET:\n" +
            (old_snippet.empty() ? std::string("(none)") : old_snippet) +
            "\n"
            "\n"
            "CURRENT PROJECT CONTEXT:\n" +
            (old_summary.empty() ? std::string("(none - this is the first summary)") : old_summary) +
            "\n"
            "\n"
            "CURRENT FILES IN WORKSPACE (verified to exist):\n" +
            file_list(files) +
            "\n"
            "\n"
            "Write an updated PROJECT CONTEXT (500-800 chars max) that describes:\n"
            "1. What this project IS (purpose, what it does)\n"
            "2. Tech stack / languages used\n"
            "3. Key files and what they contain\n"
            "4. Current structure/architecture\n"
            "\n"
            "Be specific and factual. This context helps an AI assistant understand the project when starting a "
            "new chat.\n"
            "\n"
            "Write ONLY the project context, no preamble:";

        const HaikuAnswer answer = ask_haiku(prompt, std::string(core::kHaikuModel), local_api_key);
        if (answer.status != 200) return failure("Haiku call failed: " + std::to_string(answer.status));
        const std::string summary = stored_summary(answer.reply);
        // The dots are added to long answers only, so a blank reply is still empty here and does
        // not overwrite the stored summary.
        if (summary.empty()) return failure("Haiku call failed: 200");

        store_workspace_text(workspace_id.value(), "workspace_summary", summary);
        log_line("[WORKSPACE SUMMARY] Updated: " + std::to_string(cp_length(summary)) + " chars (" +
                 std::to_string(files.size()) + " real files)");
        return Json{{"ok", true}, {"summary", summary}};
    } catch (const std::exception& error) {
        log_line(std::string("[WORKSPACE SUMMARY] Error: ") + error.what());
        return failure(error.what());
    }
}

}  // namespace irvo::wsmemory
