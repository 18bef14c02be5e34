/*
 * Renders the newest messages that fit a character budget as lines of upper-cased role and
 * content, oldest first. It walks back from the end of the list, then reverses what it kept.
 */
#include <stdexcept>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"

namespace irvo::memory {

std::string _conversation_transcript(const Json& messages, std::size_t budget) {
    if (!messages.is_array()) {
        throw std::invalid_argument("messages are not a list: " + py_repr(messages));
    }
    std::vector<std::string> kept;  // newest first
    std::size_t total = 0;
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        const std::string head = to_upper(row_text(*message, "role")) + ": ";
        const std::string content = row_text(*message, "content");
        // The 1 is the line feed: role "user" with a content length of 5 takes 6 + 5 + 1 = 12.
        const std::size_t length = cp_length(head) + content_length(*message, content) + 1;
        // Messages are kept whole, and no older one is tried after the first that fails, so the
        // transcript has no gaps.
        if (total + length > budget) {
            break;
        }
        total += length;
        kept.push_back(head + content + "\n");
    }
    std::string transcript;
    for (auto rendering = kept.rbegin(); rendering != kept.rend(); ++rendering) {
        transcript += *rendering;
    }
    return transcript;
}

}  // namespace irvo::memory
