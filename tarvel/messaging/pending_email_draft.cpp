/*
 * Holds the one draft awaiting the user's decision, replaced whole by each newer notice. Readers
 * get a copy, which may be out of date by the time they act, so a draft is claimed by its notice
 * time.
 */
#include <mutex>

#include "tarvel/messaging/messaging_state_internal.h"

namespace irvo::messaging {
namespace {

// Written by the handlers on the relay's handler thread; read there and by tests.
std::mutex draft_mutex;
std::optional<ShownEmailDraft> pending_value;  // guarded by draft_mutex

}  // namespace

std::optional<ShownEmailDraft> shown_email_draft() {
    std::lock_guard lock(draft_mutex);
    return pending_value;
}

void set_pending_email_draft(std::optional<PendingEmailDraft> draft) {
    std::optional<ShownEmailDraft> shown;
    if (draft) {
        shown = ShownEmailDraft{std::move(*draft), std::chrono::system_clock::now(), true};
    }
    set_shown_email_draft(std::move(shown));
}

void set_shown_email_draft(std::optional<ShownEmailDraft> shown) {
    std::lock_guard lock(draft_mutex);
    pending_value = std::move(shown);
}

bool take_email_draft(std::chrono::system_clock::time_point shown_at) {
    std::lock_guard lock(draft_mutex);
    // Comparing and clearing under one lock lets just one of two callers with the same time get
    // true, so a draft isn't claimed twice.
    if (!pending_value || pending_value->shown_at != shown_at) return false;
    pending_value.reset();
    return true;
}

void note_owner_chat_moved_on() {
    std::lock_guard lock(draft_mutex);
    if (pending_value) pending_value->notice_is_last = false;
}

}  // namespace irvo::messaging
