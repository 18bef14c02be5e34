#include <algorithm>
#include <deque>
#include <mutex>

#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/shared_internal.h"
#include "common/log.h"

namespace irvo::messaging {
namespace {

using Steady = std::chrono::steady_clock;

struct Notice {
    std::string text;
    std::function<void()> on_sent;
    Steady::time_point until;
};

// Notices for the user's own chat that wait for its chat id and the relay; the oldest first.
std::mutex notices_mutex;
std::deque<Notice> notices;  // guarded by notices_mutex

std::optional<Notice> take_first() {
    std::lock_guard lock(notices_mutex);
    if (notices.empty()) {
        return std::nullopt;
    }
    Notice first = std::move(notices.front());
    notices.pop_front();
    return first;
}

void put_back(Notice notice) {
    std::lock_guard lock(notices_mutex);
    notices.push_front(std::move(notice));
}

// How soon a notice whose send failed is tried again.
constexpr std::chrono::seconds kSendRetry{1};

// The end of the first waiting notice's hold time; nothing when none waits.
std::optional<Steady::time_point> first_hold_end() {
    std::lock_guard lock(notices_mutex);
    if (notices.empty()) {
        return std::nullopt;
    }
    return notices.front().until;  // held alike, so the oldest ends first
}

// Drops the notices past their hold time; the end of the first remaining one's, nothing when none
// waits.
std::optional<Steady::time_point> drop_expired() {
    std::size_t expired = 0;
    std::optional<Steady::time_point> waiting;
    {
        std::lock_guard lock(notices_mutex);
        const Steady::time_point now = Steady::now();
        expired = std::erase_if(notices, [&](const Notice& notice) { return notice.until <= now; });
        if (!notices.empty()) {
            waiting = notices.front().until;
        }
    }
    if (expired > 0) {
        log_line("[EMAIL AUTO] Dropped " + std::to_string(expired) +
                 " notices: the user's Telegram chat could not be "
                 "reached within " +
                 std::to_string(kOwnerNoticeHold.count()) + "s");
    }
    return waiting;
}

}  // namespace

void notify_owner(RelayLink& relay, std::string text, std::function<void()> on_sent) {
    bool pushed_out = false;
    {
        std::lock_guard lock(notices_mutex);
        if (notices.size() >= kMaxOwnerNotices) {
            notices.pop_front();
            pushed_out = true;
        }
        notices.push_back(Notice{std::move(text), std::move(on_sent), Steady::now() + kOwnerNoticeHold});
    }
    if (pushed_out) {
        log_line("[EMAIL AUTO] Dropped the oldest waiting notice: at most " + std::to_string(kMaxOwnerNotices) +
                 " wait for the user's Telegram chat");
    }
    deliver_owner_notices(relay);
    if (first_hold_end()) {
        log_line("[EMAIL AUTO] Notice held until the user's Telegram chat is known and the relay is back");
        relay.wake_handlers();  // the relay's tick delivers it once it can
    }
}

std::optional<Steady::time_point> deliver_owner_notices(RelayLink& relay) {
    const std::optional<Steady::time_point> hold_end = drop_expired();
    if (!hold_end || !relay.connected()) {
        return hold_end;  // a new connection wakes the tick
    }
    // Never to an empty chat id: while the user's chat is not known the notices wait (the
    // lookup is retried sooner after a failure, later after each further one).
    const Json chat_id = owner_chat_id();
    if (!json_truthy(chat_id)) {
        // Without a cloud key nothing is kept to look up again: the key is looked for again soon.
        return std::min(*hold_end, next_owner_chat_lookup().value_or(Steady::now() + kSendRetry));
    }
    while (std::optional<Notice> notice = take_first()) {
        try {
            if (!relay.send_frame(telegram_reply(chat_id, notice->text))) {
                put_back(std::move(*notice));
                return first_hold_end();
            }
        } catch (const std::exception& failure) {
            log_line("[EMAIL AUTO] Telegram push error: " + failure_text(failure) + "; the notice waits");
            put_back(std::move(*notice));
            const std::optional<Steady::time_point> waiting = first_hold_end();  // another sender may have taken it
            return waiting ? std::min(*waiting, Steady::now() + kSendRetry) : waiting;
        }
        if (notice->on_sent) {
            notice->on_sent();
        }
    }
    return first_hold_end();  // notices given meanwhile
}

void forget_owner_notices_for_tests() {
    std::lock_guard lock(notices_mutex);
    notices.clear();
}

}  // namespace irvo::messaging
