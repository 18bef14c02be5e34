#include <mutex>

#include "tarvel/messaging/messaging_internal.h"

namespace irvo::messaging {
namespace {

using Steady = std::chrono::steady_clock;

// What the last lookup found, for the key it was made with.
struct KnownChat {
    std::string key;
    Json chat_id = "";         // the last chat id the cloud gave ("" when not paired)
    bool answered = false;     // the last lookup got an answer
    Steady::time_point looked_up;
};

std::mutex known_mutex;
std::optional<KnownChat> known;  // guarded by known_mutex

}  // namespace

Json owner_chat_id() {
    const std::optional<std::string> key = _get_ws_token();
    if (!key) {
        return "";
    }
    Json kept = "";
    {
        std::lock_guard lock(known_mutex);
        if (known && known->key == *key) {
            const Steady::duration age = Steady::now() - known->looked_up;
            if (age < (known->answered ? std::chrono::seconds(OWNER_CHAT_REFRESH) : OWNER_CHAT_RETRY)) {
                return known->chat_id;
            }
            kept = known->chat_id;
        }
    }
    const std::optional<Json> found = lookup_telegram_chat_id(*key);
    std::lock_guard lock(known_mutex);
    // A failed lookup keeps the chat known before it and is tried again after a while.
    known = KnownChat{*key, found.value_or(kept), found.has_value(), Steady::now()};
    return known->chat_id;
}

void forget_owner_chat_id() {
    std::lock_guard lock(known_mutex);
    known.reset();
}

}  // namespace irvo::messaging
