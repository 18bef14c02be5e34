#include "common/files/files.h"

namespace irvo {

PathConfinementError::PathConfinementError(Kind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

}  // namespace irvo
