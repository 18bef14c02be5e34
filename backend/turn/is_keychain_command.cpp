/*
 * Case-sensitive substring test, so a match anywhere in the command counts; "security" must be
 * followed by a space.
 */
#include "backend/turn/mail_calendar_shell.h"

namespace irvo::turn {

bool is_keychain_command(std::string_view command) {
    return command.find("security ") != std::string_view::npos ||
           command.find("dump-keychain") != std::string_view::npos;
}

}  // namespace irvo::turn
