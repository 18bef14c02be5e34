#include "tarvel/messaging/email_approval_internal.h"
#include "common/text/lines.h"
#include "common/text/unseen_characters.h"

namespace irvo::messaging {

std::string header_field_text(const std::string& value) {
    // Escaped first: what one_line would turn into blanks (a lone carriage return, a vertical tab,
    // ESC) shows as its escape, and only the line breaks, tabs and blanks are left for it.
    return one_line(controls_escaped(value));
}

}  // namespace irvo::messaging
