/*
 * Judges by the error code, not the message; comparing with std::errc also matches an ENOSPC held
 * in the system category.
 */
#include <cerrno>
#include <system_error>

#include "common/failure/failure.h"

namespace irvo {

bool is_disk_full(const std::exception& failure) {
    const auto* system = dynamic_cast<const std::system_error*>(&failure);
    return system != nullptr && system->code() == std::errc::no_space_on_device;
}

}  // namespace irvo
