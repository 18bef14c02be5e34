/*
 * Keeps the chat mode and the one pending e-mail draft under a single mutex and hands out copies,
 * so no reference to guarded state leaves. The time a draft's notice was shown serves as its
 * identity: a handler reads the shown draft, decides, then takes it off by that time.
 */
#include <mutex>

#include "tarvel/messaging/messaging.h"
#include "tarvel/messaging/messaging_internal.h"

namespace irvo::messaging {
namespace {

// Written by the handlers on the relay's handler thread; read there and by tests.
std::mutex state_mutex;
std::string mode_value = "mini";               // guarded by state_mutex
std::optional<ShownEmailDraft> pending_value;  // guarded by state_mutex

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
    if (!pending_value) return std::nullopt;
    return pending_value->draft;
}

std::optional<ShownEmailDraft> shown_email_draft() {
    std::lock_guard lock(state_mutex);
    return pending_value;
}

void set_pending_email_draft(std::optional<PendingEmailDraft> draft) {
    std::optional<ShownEmailDraft> shown;
    if (draft) {
        shown = ShownEmailDraft{std::move(*draft), std::chrono::system_clock::now(), true};
    }
    // Called with state_mutex free, since the setter locks it and a std::mutex can't be locked
    // twice by one thread.
    set_shown_email_draft(std::move(shown));
}

void set_shown_email_draft(std::optional<ShownEmailDraft> shown) {
    std::lock_guard lock(state_mutex);
    pending_value = std::move(shown);
}

bool take_email_draft(std::chrono::system_clock::time_point shown_at) {
    std::lock_guard lock(state_mutex);
    // A caller holding 10:00 gets false once a notice of 10:05 has replaced it, and the newer
    // draft stays.
    if (!pending_value || pending_value->shown_at != shown_at) return false;
    pending_value.reset();
    return true;
}

void note_owner_chat_moved_on() {
    std::lock_guard lock(state_mutex);
    if (pending_value) pending_value->notice_is_last = false;
}

}  // namespace irvo::messaging
