#include "backend/turn/turn_internal.h"

namespace irvo::turn {

// Recent e-mail comes from the messaging integrations, which this build does not have yet: no
// message gets an e-mail block until they answer here.
std::string maybe_inject_email_context(const std::string&) { return {}; }

}  // namespace irvo::turn
