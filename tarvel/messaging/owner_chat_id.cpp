#include <algorithm>
#include <mutex>

#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/relay_internal.h"

namespace irvo::messaging {
namespace {

using Steady = std::chrono::steady_clock;

// What the lookups found, for the key they were made with.
struct KnownChat {
    std::string key;
    Json chat_id = "";  // the chat id of the last answer ("" when not paired)
    int failures = 0;   // lookups without answer since the last answer
    Steady::time_point looked_up;
};

std::mutex known_mutex;
std::optional<KnownChat> known;   // guarded by known_mutex
OwnerChatTimings timings_in_use;  // guarded by known_mutex

// When the chat is looked up again (known_mutex held).
Steady::time_point next_lookup(const KnownChat& chat) {
    if (chat.failures == 0) {
        return chat.looked_up + timings_in_use.refresh;
    }
    // No answer: sooner than a refresh, later after each further failure.
    auto delay = timings_in_use.first_retry;
    for (int i = 1; i < chat.failures && delay < timings_in_use.max_retry; ++i) {
        delay *= 2;
    }
    return chat.looked_up + std::min(delay, timings_in_use.max_retry);
}

OwnerChat owner_chat_of(const KnownChat& chat) {
    return OwnerChat{chat.chat_id, chat.failures > 0 && !json_truthy(chat.chat_id)};
}

// Keeps the outcome of one lookup made with `key` (nothing: no answer) and answers what is known.
OwnerChat keep(const std::string& key, const std::optional<Json>& found) {
    std::lock_guard lock(known_mutex);
    const Steady::time_point now = Steady::now();
    if (found) {
        known = KnownChat{key, *found, 0, now};
        return owner_chat_of(*known);
    }
    // No answer: the chat known before stays (a pairing is only ended by the cloud's answer).
    const bool same_key = known && known->key == key;
    const Json kept = same_key ? known->chat_id : Json("");
    known = KnownChat{key, kept, same_key ? known->failures + 1 : 1, now};
    return owner_chat_of(*known);
}

}  // namespace

void set_owner_chat_timings_for_tests(const OwnerChatTimings& timings) {
    std::lock_guard lock(known_mutex);
    timings_in_use = timings;
}

OwnerChat owner_chat() {
    const std::optional<std::string> key = _get_ws_token();
    if (!key) {
        return OwnerChat{};
    }
    {
        std::lock_guard lock(known_mutex);
        if (known && known->key == *key && Steady::now() < next_lookup(*known)) {
            return owner_chat_of(*known);
        }
    }
    return keep(*key, lookup_telegram_chat_id(*key));
}

Json owner_chat_id() {
    return owner_chat().chat_id;
}

Json owner_chat_id_now() {
    const std::optional<std::string> key = _get_ws_token();
    if (!key) {
        return "";
    }
    const std::optional<Json> found = lookup_telegram_chat_id(*key);
    keep(*key, found);
    return found.value_or(Json(""));
}

Json known_owner_chat_id() {
    std::lock_guard lock(known_mutex);
    return known ? known->chat_id : Json("");
}

void forget_owner_chat_id() {
    {
        std::lock_guard lock(known_mutex);
        known.reset();
    }
    ws_relay()->wake_handlers();
}

std::optional<Steady::time_point> next_owner_chat_lookup() {
    std::lock_guard lock(known_mutex);
    if (!known) {
        return std::nullopt;
    }
    return next_lookup(*known);
}

}  // namespace irvo::messaging
