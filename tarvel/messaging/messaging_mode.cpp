#include <mutex>

#include "tarvel/messaging/messaging_state_internal.h"

namespace irvo::messaging {
namespace {

// Written by the mode commands on the relay's handler thread; read there and by tests.
std::mutex mode_mutex;
std::string mode_value = "mini";  // guarded by mode_mutex

}  // namespace

std::string messaging_mode() {
    std::lock_guard lock(mode_mutex);
    return mode_value;
}

void set_messaging_mode(const std::string& mode) {
    std::lock_guard lock(mode_mutex);
    mode_value = mode;
}

}  // namespace irvo::messaging
