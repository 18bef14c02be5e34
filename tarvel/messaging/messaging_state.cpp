#include <mutex>

#include "tarvel/messaging/messaging.h"

namespace irvo::messaging {
namespace {

// Written by the handlers on the relay's handler thread; read there and by tests.
std::mutex state_mutex;
std::string mode_value = "mini";                   // guarded by state_mutex
std::optional<PendingEmailDraft> pending_value;    // guarded by state_mutex

}  // namespace

std::string messaging_mode() {
    std::lock_guard lock(state_mutex);
    return mode_value;
}

void set_messaging_mode(const std::string& mode) {
    std::lock_guard lock(state_mutex);
    mode_value = mode;
}

std::optional<PendingEmailDraft> pending_email_draft() {
    std::lock_guard lock(state_mutex);
    return pending_value;
}

void set_pending_email_draft(std::optional<PendingEmailDraft> draft) {
    std::lock_guard lock(state_mutex);
    pending_value = std::move(draft);
}

}  // namespace irvo::messaging
