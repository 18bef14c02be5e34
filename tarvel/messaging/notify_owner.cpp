#include <deque>
#include <mutex>

#include "tarvel/messaging/messaging_internal.h"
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

// Drops the notices past their hold time; true when some still wait.
bool drop_expired() {
    std::size_t expired = 0;
    bool waiting = false;
    {
        std::lock_guard lock(notices_mutex);
        const Steady::time_point now = Steady::now();
        expired = std::erase_if(notices, [&](const Notice& notice) { return notice.until <= now; });
        waiting = !notices.empty();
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
    bool waiting = false;
    {
        std::lock_guard lock(notices_mutex);
        waiting = !notices.empty();
    }
    if (waiting) {
        log_line("[EMAIL AUTO] Notice held until the user's Telegram chat is known and the relay is back");
    }
}

void deliver_owner_notices(RelayLink& relay) {
    if (!drop_expired() || !relay.connected()) {
        return;
    }
    // Never to an empty chat id: while the user's chat is not known the notices wait (the
    // lookup is retried sooner after a failure, later after each further one).
    const Json chat_id = owner_chat_id();
    if (!json_truthy(chat_id)) {
        return;
    }
    while (std::optional<Notice> notice = take_first()) {
        try {
            if (!relay.send_frame(telegram_reply(chat_id, notice->text))) {
                put_back(std::move(*notice));
                return;
            }
        } catch (const std::exception& failure) {
            log_line("[EMAIL AUTO] Telegram push error: " + failure_text(failure) + "; the notice waits");
            put_back(std::move(*notice));
            return;
        }
        if (notice->on_sent) {
            notice->on_sent();
        }
    }
}

void forget_owner_notices() {
    std::lock_guard lock(notices_mutex);
    notices.clear();
}

}  // namespace irvo::messaging
