/*
 * Appends kLeftoversEndedNote on a new line; an empty stream gets no newline before it.
 */
#include "tarvel/messaging/messaging.h"

namespace irvo::messaging {

std::string with_leftovers_ended_note(std::string_view stream) {
    std::string text(stream);
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    return text + std::string(kLeftoversEndedNote);
}

}  // namespace irvo::messaging
