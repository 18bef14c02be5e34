#pragma once

// Whether a message asks what the assistant can do.

#include <string_view>

namespace irvo {

// True when the (trimmed, lower-cased) message asks what the assistant can do or how to use
// it. Writes "[HELP CHECK] ..." log lines.
// Not called by the server: a help question goes to the model like any other message.
bool is_help_question(std::string_view message);

}  // namespace irvo
