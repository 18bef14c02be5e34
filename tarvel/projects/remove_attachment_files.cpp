/*
 * Deletes the attachment files named in stored message records, then the folders this leaves
 * empty. It goes down from the uploads folder to the conversation's and each message's folder
 * through open descriptors, and removes from the bottom up, since a folder that still holds
 * something cannot be removed. Failures are gathered as text and returned, so one file that cannot
 * be removed does not stop the rest.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/projects/message_attachment_folder.h"
#include "common/files/files.h"

namespace irvo::projects {
namespace {

// Removes `name` in `folder` (a folder with AT_REMOVEDIR); a failure other than its being gone
// already, or for a folder its holding something, is added to `failures` under `shown`.
void remove_in(const UniqueFd& folder, const std::string& name, int flags, const std::string& shown,
               std::vector<std::string>& failures) {
    if (::unlinkat(folder.get(), name.c_str(), flags) == 0 || errno == ENOENT) return;
    // POSIX lets a non-empty folder be reported by either code, so both are tested.
    if (flags == AT_REMOVEDIR && (errno == ENOTEMPTY || errno == EEXIST)) return;
    failures.push_back(shown + ": " + std::strerror(errno));
}

}  // namespace

std::vector<std::string> remove_attachment_files(ConversationId conversation_id,
                                                 const std::vector<storage::SavedAttachments>& messages,
                                                 bool with_conversation_folder) noexcept {
    std::vector<std::string> failures;
    try {
        const UniqueFd uploads(::open(core::settings().UPLOADS_DIR.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!uploads) return failures;  // no uploads folder: no file of any message
        // Opened without following a link, as they were written.
        const std::string conversation_folder = conversation_attachment_folder(conversation_id);
        const std::optional<UniqueFd> conversation = open_beneath(uploads, conversation_folder);
        if (!conversation || !is_folder(*conversation)) return failures;
        for (const storage::SavedAttachments& message : messages) {
            const std::string message_folder = std::to_string(message.message_id.value());
            const std::string shown = conversation_folder + "/" + message_folder;
            const std::optional<UniqueFd> folder = open_beneath(*conversation, message_folder);
            if (!folder || !is_folder(*folder)) continue;
            if (message.saved.is_array()) {
                for (const Json& record : message.saved) {
                    // end() stands for both a record that is no object and one without a name, so
                    // a single test skips either.
                    const auto name = record.is_object() ? record.find("name") : record.end();
                    if (name == record.end() || !name->is_string()) continue;
                    const std::string& file = name->get_ref<const std::string&>();
                    // unlinkat would follow a name such as "../8/a.png" out of this message's
                    // folder, so only a plain name is passed on.
                    if (is_plain_file_name(file)) remove_in(*folder, file, 0, shown + "/" + file, failures);
                }
            }
            // Reached even when `saved` is no list, so an empty message folder still goes.
            remove_in(*conversation, message_folder, AT_REMOVEDIR, shown, failures);
        }
        if (with_conversation_folder) {
            // A folder is removed by its name in its parent, so the parent is opened here.
            if (const std::optional<UniqueFd> all = open_beneath(uploads, kConversationsFolder)) {
                remove_in(*all, std::to_string(conversation_id.value()), AT_REMOVEDIR, conversation_folder, failures);
            }
        }
    } catch (const std::exception& failure) {
        // Storing the text allocates and can throw again; an exception leaving this noexcept
        // function would end the program.
        try {
            failures.emplace_back(failure.what());
        } catch (...) {
        }
    } catch (...) {
    }
    return failures;
}

}  // namespace irvo::projects
