/*
 * Maps the requested mode and pack to one of four tags; "max" without the code pack falls through
 * to "fast".
 */
#include "tarvel/chat/chat.h"

namespace irvo::chat {

std::string derive_mode_tag(const std::string& raw_mode, const std::string& pack_id) {
    if (raw_mode == "video") return "video";
    if (pack_id == "code" && (raw_mode == "code" || raw_mode == "max")) return "max";
    if (raw_mode == "heavy" || raw_mode == "full" || raw_mode == "deep") return "heavy";
    return "fast";
}

}  // namespace irvo::chat
