/*
 * Matches two fixed substrings, case-sensitively and anywhere in the command, quoted arguments
 * included.
 */
#include "backend/messaging/messaging.h"

namespace irvo::messaging {

bool is_keychain_command(std::string_view shell_command) {
    return shell_command.find("security ") != std::string_view::npos ||
           shell_command.find("dump-keychain") != std::string_view::npos;
}

}  // namespace irvo::messaging
