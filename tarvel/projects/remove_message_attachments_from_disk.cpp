#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tarvel/core/core.h"
#include "tarvel/projects/message_attachment_folder.h"
#include "tarvel/projects/projects.h"
#include "common/files/files.h"

namespace irvo::projects {

void remove_message_attachments_from_disk(ConversationId conversation_id, MessageId message_id,
                                          const Json& saved) noexcept {
    try {
        const UniqueFd uploads(::open(core::settings().UPLOADS_DIR.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!uploads) return;
        // Opened without following a link, as they were written.
        const std::optional<UniqueFd> folder =
            open_beneath(uploads, message_attachment_folder(conversation_id, message_id));
        if (!folder || !is_folder(*folder)) return;
        if (saved.is_array()) {
            for (const Json& record : saved) {
                const auto name = record.is_object() ? record.find("name") : record.end();
                if (name == record.end() || !name->is_string()) continue;
                const std::string& file = name->get_ref<const std::string&>();
                if (is_plain_file_name(file)) ::unlinkat(folder->get(), file.c_str(), 0);
            }
        }
        // The message's folder goes too, unless something else lies in it.
        const std::optional<UniqueFd> conversation =
            open_beneath(uploads, conversation_attachment_folder(conversation_id));
        if (conversation && is_folder(*conversation)) {
            ::unlinkat(conversation->get(), std::to_string(message_id.value()).c_str(), AT_REMOVEDIR);
        }
    } catch (...) {
        // Left behind: nothing names these files.
    }
}

}  // namespace irvo::projects
