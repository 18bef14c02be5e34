/*
 * Compares chat ids by their text, so number 42 matches string "42"; null or empty ids match
 * nothing.
 */
#include "tarvel/messaging/bridges_internal.h"

namespace irvo::messaging {

bool same_chat(const Json& chat_id, const Json& own_chat_id) {
    if (chat_id.is_null() || own_chat_id.is_null()) {
        return false;
    }
    const std::string chat = py_str(chat_id);
    return !chat.empty() && chat == py_str(own_chat_id);
}

}  // namespace irvo::messaging
