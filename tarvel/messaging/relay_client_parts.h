#pragma once

// The relay client's inner parts, shared by its files: the connection loop
// (relay_connection_loop.cpp), the outgoing frames and the hold queue (relay_hold_queue.cpp), the
// incoming messages and their per-sender queues (relay_incoming_queue.cpp) and the client
// itself (relay_client.cpp).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/messaging/clock_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/relay_socket.h"
#include "common/files/files.h"

namespace irvo::messaging {

using SteadyTime = std::chrono::steady_clock::time_point;

// Thrown inside the relay thread when the client stops.
struct Stopped {};

// One frame for the relay thread. A held frame is kept across connections until it is sent or
// its hold time has passed; any other frame fails when the connection ends.
//
// A frame counts as sent only once the peer has acknowledged every byte of it. One written whole
// but not yet acknowledged when its connection ends (the peer reads slowly, the keep-alive gave
// up, the peer dropped the connection) counts as not sent: the connection is reset, so the peer
// never gets the rest of it, and a held frame goes out again, whole, on the next connection.
struct Outgoing {
    enum class State {
        waiting,  // in the queue
        sending,  // being written
        written,  // written whole, not yet acknowledged by the peer
        sent,
        failed,
        dropped,
    };
    std::string text;
    std::optional<SteadyTime> hold_until;  // set for held frames
    State state = State::waiting;          // guarded by Parts::mutex
    std::string failure;                   // guarded by Parts::mutex: why it was not sent
    std::uint64_t end = 0;                 // written: the connection's written() after it
};

enum class Phase { authenticating, relaying };

// A message waiting for the handler thread, with its sender's key and label.
struct Incoming {
    std::string text;
    std::string sender;
    std::string sender_label;
};

// What waits, and what was dropped, of one sender.
struct SenderQueue {
    std::size_t waiting = 0;
    std::size_t dropped = 0;
};

struct RelayClient::Parts {
    explicit Parts(RelayOptions chosen) : options(std::move(chosen)) {}

    RelayOptions options;
    StopSignal stop;
    std::atomic<bool> connected{false};
    WakeEvent wake_event{"eventfd"};  // wakes the connection's thread from its poll

    std::mutex mutex;
    std::condition_variable outgoing_room;           // a place in `outgoing` came free
    std::condition_variable settled;                 // an outgoing frame was sent, failed or dropped
    std::condition_variable incoming_ready;          // `incoming` got a frame, `tick_due`, or stopping
    std::deque<std::shared_ptr<Outgoing>> outgoing;  // guarded by mutex: waiting frames, in order
    std::deque<std::shared_ptr<Outgoing>> written;   // guarded by mutex: awaiting acknowledgement, in order
    std::deque<Incoming> incoming;                   // guarded by mutex
    std::map<std::string, SenderQueue> senders;      // guarded by mutex: per sender key of `incoming`
    std::size_t incoming_bytes = 0;                  // guarded by mutex
    std::size_t dropped = 0;                         // guarded by mutex: frames dropped in this flood
    bool started = false;                            // guarded by mutex
    bool tick_due = false;                           // guarded by mutex: the handlers' tick runs next
    std::atomic<std::size_t> wakeups{0};             // the threads' wake-ups from their waits

    std::thread relay_thread;
    std::thread handler_thread;
    // The relay thread's own: why the relay waits for a key, as last told.
    enum class KeyWait { none, not_stored, database_unreachable, database_failed } told_key_wait = KeyWait::none;

    // ---- shared by both sides (relay_client.cpp)

    void wake() const;
    void drain_wake() const;

    // Authenticated: frames may go out, and what the tick holds may go now.
    void set_connected();

    void wake_handlers();

    // ---- the frames going out and the hold queue (relay_hold_queue.cpp)

    // The end of the first held frame's hold time, if one is held (mutex held).
    std::optional<SteadyTime> first_hold_end() const;

    // The connection is gone: frames waiting for the connection fail, held frames stay. Held
    // frames written but not acknowledged go back to the head of the queue, in their order, to
    // go out again whole.
    void set_disconnected();

    // Written frames whose every byte the peer has acknowledged are sent.
    void confirm_written(const RelaySocket& socket);

    bool awaiting_acknowledgement();

    // Drops the held frames whose hold time has passed, with a line.
    void drop_expired();

    std::size_t held_count();

    // Drops every held frame, with a line.
    void drop_held(const std::string& why);

    // Writes the waiting frames, in order. A frame whose write fails counts as not sent, even when
    // part of it went out: a held one waits for the next connection, any other fails. A frame
    // written whole is sent once the peer has acknowledged it (confirm_written).
    void send_queued(RelaySocket& socket);

    // Once authenticated: the held frames go out first, in order.
    void tell_held();

    // ---- the relay thread: the connection loop (relay_connection_loop.cpp)

    void run_relay();

    void wait_or_stop(std::chrono::milliseconds duration);

    void run_pass(int& backoff);

    // Waits until the socket has something to read (true) or `wait` has passed or the relay was
    // woken (false). `watch_socket` false waits on the wake-up only.
    bool wait_readable(RelaySocket& socket, bool watch_socket, std::chrono::milliseconds wait);

    // Serves the connection: writes queued frames, answers pings, keeps the connection alive and
    // reads. While authenticating, answers the first message (nothing after the auth time-out);
    // while relaying, hands every message to the handler thread and returns only by a failure.
    std::optional<std::string> serve(RelaySocket& socket, Phase phase);

    // Ends a connection: a frame the peer may have only part of resets it, so that the peer never
    // gets the rest; otherwise the closing handshake.
    void end_connection(RelaySocket& socket);

    // ---- the messages coming in and the handler thread (relay_incoming_queue.cpp)

    // Queues a message for the handler thread. While the handlers are behind (the queue is full)
    // the message is dropped, so that reading, and with it the keep-alive, goes on: the first drop
    // of a flood and, once there is room again, the number dropped are printed. One sender may
    // have at most max_incoming_per_sender messages waiting; the user's own chat is never
    // dropped for others: the newest message of another sender makes room for it.
    void hand_over(std::string message);

    // Takes the newest waiting message not of `sender` off the queue (mutex held), with a line;
    // false when there is none.
    bool evict_newest_not_of(const RelaySender& sender, std::vector<std::string>& lines);

    void run_handlers(RelayLink& link);

    // Runs the handlers' tick; when it must run again at the latest (nothing: only when woken).
    std::optional<SteadyTime> tick(RelayLink& link);
};

}  // namespace irvo::messaging
