/*
 * Passes incoming messages from the relay thread to the handler thread. hand_over applies the
 * limits and queues a message without waiting for a handler; run_handlers takes one message at a
 * time and dispatches it with the mutex released. incoming, incoming_bytes and the waiting counts
 * in senders describe the same frames, so they must change together under one lock. The first drop
 * is logged at once and later ones are counted for a summary, so a flood of messages does not
 * flood the log.
 */
#include <pthread.h>

#include <algorithm>
#include <iterator>

#include "tarvel/messaging/relay_client_parts.h"
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/shared_internal.h"
#include "common/log.h"

namespace irvo::messaging {
namespace {

using std::chrono::milliseconds;

// How soon a tick that failed runs again.
constexpr milliseconds kTickRetry{1000};

}  // namespace

void RelayClient::Parts::hand_over(std::string message) {
    const RelaySender sender = options.sender_of ? options.sender_of(message) : RelaySender{};
    const std::optional<RelaySender> first = options.first_sender ? options.first_sender() : std::nullopt;
    const bool from_first = !sender.key.empty() && first && sender.key == first->key;
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex);
        // A message with an empty key has no count of its own and meets only the overall limits.
        // For other keys the lookup makes an entry if there is none.
        SenderQueue* queue = sender.key.empty() ? nullptr : &senders[sender.key];
        if (queue && queue->waiting >= options.max_incoming_per_sender) {
            // Later drops are only counted; run_handlers tells the total when it takes the
            // sender's last waiting frame.
            if (queue->dropped++ == 0) {
                lines.push_back("[WS_CLIENT] Dropping frames of " + sender.label + ": " +
                                std::to_string(queue->waiting) + " wait, the most one sender may have waiting");
            }
        } else {
            // An empty queue is never full, so a single message above max_incoming_bytes is still
            // taken. Otherwise 13 MiB waiting and a 4 MiB message exceed the default 16 MiB.
            const auto full = [&] {
                return !incoming.empty() && (incoming.size() >= options.max_incoming_frames ||
                                             incoming_bytes + message.size() > options.max_incoming_bytes);
            };
            if (from_first) {
                // Evicting removes only entries of other senders, so queue still points at this
                // sender's entry.
                while (full() && evict_newest_not_of(sender, lines)) {
                }
            }
            if (full()) {
                if (dropped++ == 0) {
                    lines.push_back("[WS_CLIENT] Handlers are behind (" + std::to_string(incoming.size()) +
                                    " frames wait): dropping incoming frames");
                }
            } else {
                if (dropped > 0) {
                    lines.push_back("[WS_CLIENT] Dropped " + std::to_string(dropped) +
                                    " frames while the handlers were behind");
                    dropped = 0;
                }
                // Must come before the message is moved into the queue, after which its size is
                // lost.
                incoming_bytes += message.size();
                if (queue) {
                    ++queue->waiting;
                }
                incoming.push_back(Incoming{std::move(message), sender.key, sender.label});
            }
        }
        // Removes the entry made above when the frame found no overall room, so that senders does
        // not keep those with nothing waiting or left to tell.
        if (queue && queue->waiting == 0 && queue->dropped == 0) {
            senders.erase(sender.key);
        }
    }
    for (const std::string& line : lines) {
        log_line(line);
    }
    incoming_ready.notify_one();
}

// The caller must hold the mutex. The search starts at the newest, so older messages keep their
// place: with A1, U1, B1 waiting and a new message from U, B1 goes. False means that everything
// waiting is from this sender.
bool RelayClient::Parts::evict_newest_not_of(const RelaySender& sender, std::vector<std::string>& lines) {
    for (auto it = incoming.rbegin(); it != incoming.rend(); ++it) {
        if (it->sender == sender.key) {
            continue;
        }
        // The base of a reverse iterator lies one place past its element, so the step back gives
        // the element to erase.
        const auto victim = std::prev(it.base());
        const std::string of = victim->sender.empty() ? "no sender" : victim->sender_label;
        lines.push_back("[WS_CLIENT] Dropped a waiting frame of " + of + " to make room for " + sender.label);
        incoming_bytes -= victim->text.size();
        if (!victim->sender.empty()) {
            SenderQueue& queue = senders[victim->sender];
            // An entry with drops not yet summed up stays, so that their count is not lost.
            if (--queue.waiting == 0 && queue.dropped == 0) {
                senders.erase(victim->sender);
            }
        }
        incoming.erase(victim);
        return true;
    }
    return false;
}

void RelayClient::Parts::run_handlers(RelayLink& link) {
    pthread_setname_np(pthread_self(), "ws-relay-turns");
    for (;;) {
        // Runs at the top of each turn, so the wait below uses a time just worked out.
        const std::optional<SteadyTime> next_tick = tick(link);
        const std::optional<RelaySender> first = options.first_sender ? options.first_sender() : std::nullopt;
        std::string message;
        std::optional<std::string> line;
        {
            std::unique_lock lock(mutex);
            // Sleeps until a frame comes, the tick is due or its time has come: an idle relay
            // takes no CPU.
            const auto woken = [this] { return stop.requested() || !incoming.empty() || tick_due; };
            if (next_tick) {
                incoming_ready.wait_until(lock, *next_tick, woken);
            } else {
                incoming_ready.wait(lock, woken);
            }
            ++wakeups;
            // Cleared only after the wait: if it is set while the tick runs, the wait ends at once
            // and the tick runs again.
            tick_due = false;
            if (stop.requested()) {
                return;
            }
            if (incoming.empty()) {
                continue;
            }
            // The user's own chat goes ahead of everybody else's waiting messages.
            auto next = incoming.begin();
            if (first) {
                // The search starts at the front, so this sender's own messages keep their order.
                const auto own = std::find_if(incoming.begin(), incoming.end(),
                                              [&](const Incoming& waiting) { return waiting.sender == first->key; });
                if (own != incoming.end()) {
                    next = own;
                }
            }
            message = std::move(next->text);
            const std::string sender = std::move(next->sender);
            const std::string sender_label = std::move(next->sender_label);
            incoming.erase(next);
            // Uses the moved string, as the queue entry that held the text is gone.
            incoming_bytes -= message.size();
            if (!sender.empty()) {
                SenderQueue& queue = senders[sender];
                --queue.waiting;
                if (queue.waiting == 0) {
                    if (queue.dropped > 0) {
                        line = "[WS_CLIENT] Dropped " + std::to_string(queue.dropped) + " frames of " + sender_label +
                               " (at most " + std::to_string(options.max_incoming_per_sender) + " of one sender wait)";
                    }
                    senders.erase(sender);
                }
            }
        }
        if (line) {
            log_line(*line);
        }
        wake();
        dispatch_relay_frame(message, options.handlers, link);
    }
}

// Without a tick nothing comes back, and the handler thread waits with no time limit. A tick that
// throws is logged and tried again after kTickRetry, so its failure does not end the thread.
std::optional<SteadyTime> RelayClient::Parts::tick(RelayLink& link) {
    if (!options.handlers.tick) {
        return std::nullopt;
    }
    try {
        return options.handlers.tick(link);
    } catch (const std::exception& failure) {
        log_line("[WS_CLIENT] Error: " + failure_text(failure));
    } catch (...) {
        log_line("[WS_CLIENT] Error: unknown failure");
    }
    return std::chrono::steady_clock::now() + kTickRetry;
}

}  // namespace irvo::messaging
