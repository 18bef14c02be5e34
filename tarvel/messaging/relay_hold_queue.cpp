/*
 * Keeps the outgoing frames and settles what became of them. send_frame and send_or_hold queue a
 * frame on the caller's thread, wake the relay thread and wait on settled; the relay thread writes
 * it in send_queued and marks it sent in confirm_written. The states and both queues change under
 * the mutex. hold_until separates two kinds of frame: one that has it outlives a lost connection
 * until its time ends, one without it fails. Neither sending method belongs on the relay thread,
 * which would then wait for its own write.
 */
#include <algorithm>

#include "tarvel/core/core.h"
#include "tarvel/messaging/relay_client_parts.h"
#include "tarvel/messaging/relay_internal.h"
#include "common/log.h"

namespace irvo::messaging {
namespace {

using std::chrono::milliseconds;

// "120s", or "300 ms" for a time that is no whole number of seconds.
std::string duration_text(milliseconds duration) {
    if (duration.count() % 1000 == 0) {
        return std::to_string(duration.count() / 1000) + "s";
    }
    return std::to_string(duration.count()) + " ms";
}

}  // namespace

// Takes no lock, so the caller must hold the mutex. Frames without a hold time are passed over,
// and nothing comes back when no frame is held.
std::optional<SteadyTime> RelayClient::Parts::first_hold_end() const {
    std::optional<SteadyTime> first;
    for (const std::shared_ptr<Outgoing>& frame : outgoing) {
        if (frame->hold_until && (!first || *frame->hold_until < *first)) {
            first = frame->hold_until;
        }
    }
    return first;
}

void RelayClient::Parts::set_disconnected() {
    {
        std::lock_guard lock(mutex);
        connected = false;
        // Walked from the newest back, so that pushing to the front keeps the order: written A, B
        // and outgoing C become A, B, C.
        for (auto it = written.rbegin(); it != written.rend(); ++it) {
            (*it)->state = Outgoing::State::waiting;
            outgoing.push_front(*it);
        }
        written.clear();
        // A frame without a hold time fails here even if it was written, because its
        // acknowledgement can no longer be seen. Held frames keep their old hold_until, so a
        // reconnect does not lengthen their time.
        std::erase_if(outgoing, [](const std::shared_ptr<Outgoing>& frame) {
            if (frame->hold_until) {
                return false;
            }
            frame->state = Outgoing::State::failed;
            frame->failure = "the relay connection closed";
            return true;
        });
    }
    // Senders waiting for room must wake too: they see that connected is false and return without
    // waiting out send_wait.
    outgoing_room.notify_all();
    settled.notify_all();
}

void RelayClient::Parts::confirm_written(const RelaySocket& socket) {
    const std::optional<std::uint64_t> unacknowledged = socket.unacknowledged();
    bool confirmed = false;
    {
        std::lock_guard lock(mutex);
        // frame->end is written() as it stood just after that frame, so the difference is what was
        // sent since. With 300 written and a frame ending at 200, 120 unacknowledged means part of
        // the frame is still open, and 100 means all of it is acknowledged. Frames stand in the
        // order of writing, so the first open one ends the search.
        while (!written.empty()) {
            const std::shared_ptr<Outgoing>& frame = written.front();
            // Where the system cannot tell, a frame written whole counts as sent.
            if (unacknowledged && *unacknowledged > socket.written() - frame->end) {
                break;
            }
            frame->state = Outgoing::State::sent;
            written.pop_front();
            confirmed = true;
        }
    }
    if (confirmed) {
        settled.notify_all();
    }
}

bool RelayClient::Parts::awaiting_acknowledgement() {
    std::lock_guard lock(mutex);
    return !written.empty();
}

void RelayClient::Parts::drop_expired() {
    std::size_t expired = 0;
    {
        std::lock_guard lock(mutex);
        const SteadyTime now = std::chrono::steady_clock::now();
        std::erase_if(outgoing, [&](const std::shared_ptr<Outgoing>& frame) {
            // A hold that ends exactly now has expired. Frames in written are not looked at: they
            // wait for their acknowledgement or for set_disconnected.
            if (!frame->hold_until || *frame->hold_until > now) {
                return false;
            }
            frame->state = Outgoing::State::dropped;
            frame->failure = "not sent within " + duration_text(options.timings.hold_window);
            ++expired;
            return true;
        });
    }
    if (expired > 0) {
        settled.notify_all();
        // Dropping frees places in outgoing, which send_frame may be waiting for.
        outgoing_room.notify_all();
        log_line("[WS_CLIENT] Dropped " + std::to_string(expired) + " held frames: not sent within " +
                 duration_text(options.timings.hold_window));
    }
}

// Takes no lock: the callers hold the mutex. Frames in written are not counted, so max_held_frames
// bounds only those in outgoing.
std::size_t RelayClient::Parts::held_count() {
    return static_cast<std::size_t>(
        std::count_if(outgoing.begin(), outgoing.end(),
                      [](const std::shared_ptr<Outgoing>& frame) { return frame->hold_until.has_value(); }));
}

// Drops held frames whatever time they have left. Frames without a hold time stay; run_relay has
// set_disconnected fail those first.
void RelayClient::Parts::drop_held(const std::string& why) {
    std::size_t dropped_now = 0;
    {
        std::lock_guard lock(mutex);
        std::erase_if(outgoing, [&](const std::shared_ptr<Outgoing>& frame) {
            if (!frame->hold_until) {
                return false;
            }
            frame->state = Outgoing::State::dropped;
            frame->failure = why;
            ++dropped_now;
            return true;
        });
    }
    if (dropped_now > 0) {
        settled.notify_all();
        log_line("[WS_CLIENT] Dropped " + std::to_string(dropped_now) + " held frames: " + why);
    }
}

void RelayClient::Parts::send_queued(RelaySocket& socket) {
    for (;;) {
        std::shared_ptr<Outgoing> frame;
        {
            std::lock_guard lock(mutex);
            if (outgoing.empty()) {
                return;
            }
            // Taken out before the write, which runs without the mutex so that senders can go on
            // queueing. The state sending tells send_frame that the frame can no longer be taken
            // back.
            frame = std::move(outgoing.front());
            outgoing.pop_front();
            frame->state = Outgoing::State::sending;
        }
        outgoing_room.notify_one();
        try {
            socket.send_text(frame->text);
        } catch (...) {
            std::string failure = "the send failed";
            try {
                // Thrown again just to read the message of a standard exception; anything else
                // keeps the general text.
                throw;
            } catch (const std::exception& error) {
                failure = error.what();
            } catch (...) {
            }
            {
                std::lock_guard lock(mutex);
                if (frame->hold_until) {
                    frame->state = Outgoing::State::waiting;
                    // Back at the front, so it goes out after the reconnect ahead of frames queued
                    // later. Its hold time keeps running.
                    outgoing.push_front(frame);
                } else {
                    frame->state = Outgoing::State::failed;
                    frame->failure = failure;
                }
            }
            settled.notify_all();
            // The error goes on to run_pass, which ends the connection.
            throw;
        }
        {
            std::lock_guard lock(mutex);
            frame->state = Outgoing::State::written;
            // Read before another frame adds to the count, as confirm_written measures from this
            // mark.
            frame->end = socket.written();
            written.push_back(frame);
        }
        confirm_written(socket);
    }
}

void RelayClient::Parts::tell_held() {
    std::size_t held = 0;
    {
        std::lock_guard lock(mutex);
        held = held_count();
    }
    if (held > 0) {
        log_line("[WS_CLIENT] Sending " + std::to_string(held) + " held frames");
    }
}

Delivery RelayClient::send_or_hold(const Json& frame) {
    Parts& parts = *parts_;
    auto item = std::make_shared<Outgoing>();
    item->text = dumps_ascii(frame);
    // The hold time starts before any waiting, so send_wait is part of it: with the defaults, a
    // frame still unsent after the 10 s wait has about 110 s left.
    item->hold_until = std::chrono::steady_clock::now() + parts.options.timings.hold_window;
    // Expired frames go first, so that they do not count towards the limit and push out a frame
    // that can still be sent.
    parts.drop_expired();
    std::size_t pushed_out = 0;
    Delivery delivery{Delivery::Kind::held, ""};
    {
        std::unique_lock lock(parts.mutex);
        if (parts.stop.requested()) {
            return Delivery{Delivery::Kind::lost, "the relay has stopped"};
        }
        // A bounded number is held; the oldest is the least likely to be of use.
        while (parts.held_count() >= parts.options.max_held_frames) {
            // Frames without a hold time are skipped. With a limit of 64 and 64 held, one goes and
            // the new frame makes 64 again.
            const auto oldest =
                std::find_if(parts.outgoing.begin(), parts.outgoing.end(),
                             [](const std::shared_ptr<Outgoing>& held) { return held->hold_until.has_value(); });
            (*oldest)->state = Outgoing::State::dropped;
            (*oldest)->failure = "too many held frames";
            parts.outgoing.erase(oldest);
            ++pushed_out;
        }
        parts.outgoing.push_back(item);
        if (!parts.connected) {
            delivery.failure = "no relay connection";
        } else {
            parts.wake();
            // The mutex is released while this sleeps, so the relay thread can write and settle
            // the frame.
            parts.settled.wait_for(lock, parts.options.timings.send_wait, [&] {
                return item->state == Outgoing::State::sent || item->state == Outgoing::State::dropped ||
                       !parts.connected || parts.stop.requested();
            });
            if (item->state == Outgoing::State::sent) {
                delivery = Delivery{Delivery::Kind::sent, ""};
            } else if (item->state == Outgoing::State::dropped) {
                delivery = Delivery{Delivery::Kind::lost, item->failure};
            } else {
                // The frame is still held in both cases and may go out later, so a caller that
                // sends it again could deliver it twice.
                delivery.failure = parts.connected ? "not sent within " + duration_text(parts.options.timings.send_wait)
                                                   : "the relay connection closed";
            }
        }
    }
    if (pushed_out > 0) {
        parts.settled.notify_all();
        log_line("[WS_CLIENT] Dropped " + std::to_string(pushed_out) + " held frames: at most " +
                 std::to_string(parts.options.max_held_frames) + " are held");
    }
    return delivery;
}

bool RelayClient::send_frame(const Json& frame) {
    Parts& parts = *parts_;
    auto item = std::make_shared<Outgoing>();
    item->text = dumps_ascii(frame);
    std::unique_lock lock(parts.mutex);
    if (!parts.connected) {
        return false;
    }
    // Held frames take up room here too, since both kinds share outgoing. A lost connection or a
    // stop ends the wait early.
    const bool room = parts.outgoing_room.wait_for(lock, parts.options.timings.send_wait, [&] {
        return !parts.connected || parts.stop.requested() || parts.outgoing.size() < parts.options.max_outgoing_frames;
    });
    if (!parts.connected || parts.stop.requested()) {
        return false;
    }
    if (!room) {
        throw RelaySendError("the relay's send queue stayed full");
    }
    parts.outgoing.push_back(item);
    parts.wake();
    const auto done = [&] { return item->state == Outgoing::State::sent || item->state == Outgoing::State::failed; };
    if (!parts.settled.wait_for(lock, parts.options.timings.send_wait, done)) {
        // The state waiting means the frame is still in outgoing, since send_queued removes it and
        // changes its state under one lock, and that lock is held here.
        if (item->state == Outgoing::State::waiting) {
            // Not begun: taken back, so it is certainly not sent.
            std::erase(parts.outgoing, item);
            throw RelaySendError("the relay did not send the frame within " +
                                 duration_text(parts.options.timings.send_wait));
        }
        // Being written or awaiting its acknowledgement: the socket's time-out bounds the write, and
        // the keep-alive ends a connection whose peer stops taking what is sent.
        parts.settled.wait(lock, done);
    }
    if (item->state == Outgoing::State::failed) {
        throw RelaySendError(item->failure);
    }
    return true;
}

}  // namespace irvo::messaging
