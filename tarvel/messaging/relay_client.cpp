/*
 * Starts, wakes and stops the relay's two threads. Each wake-up first changes the shared state
 * under the mutex and then notifies, so a waiter that checks it under that mutex can't miss the
 * change. Once started, a stopped client can't be started again, because `started` stays set.
 */
#include "tarvel/messaging/relay_client_parts.h"
#include "tarvel/messaging/relay_internal.h"

namespace irvo::messaging {

void RelayClient::Parts::wake() const {
    wake_event.wake();
}

void RelayClient::Parts::drain_wake() const {
    wake_event.drain();
}

void RelayClient::Parts::set_connected() {
    {
        std::lock_guard lock(mutex);
        connected = true;
        tick_due = true;
    }
    incoming_ready.notify_all();
}

void RelayClient::Parts::wake_handlers() {
    {
        std::lock_guard lock(mutex);
        tick_due = true;
    }
    incoming_ready.notify_all();
}

RelayClient::RelayClient(RelayOptions options) : parts_(std::make_unique<Parts>(std::move(options))) {}

RelayClient::~RelayClient() {
    // The threads use parts_, and destroying a std::thread that is still joinable ends the
    // process, so both are joined first.
    stop();
}

void RelayClient::start() {
    std::lock_guard lock(parts_->mutex);
    if (parts_->started) {
        return;
    }
    parts_->started = true;
    parts_->relay_thread = std::thread([this] { parts_->run_relay(); });
    parts_->handler_thread = std::thread([this] { parts_->run_handlers(*this); });
}

void RelayClient::stop() {
    // Requested before the wake-ups, so that woken threads find it; a second stop() finds nothing
    // left to join.
    parts_->stop.request();
    {
        std::lock_guard lock(parts_->mutex);  // no waiter misses the request
    }
    parts_->incoming_ready.notify_all();
    parts_->outgoing_room.notify_all();
    parts_->wake();
    if (parts_->relay_thread.joinable()) {
        parts_->relay_thread.join();
    }
    if (parts_->handler_thread.joinable()) {
        parts_->handler_thread.join();
    }
}

bool RelayClient::connected() const {
    return parts_->connected.load();
}

void RelayClient::wake_handlers() {
    parts_->wake_handlers();
}

std::size_t RelayClient::wakeups_for_tests() const {
    return parts_->wakeups.load();
}

}  // namespace irvo::messaging
