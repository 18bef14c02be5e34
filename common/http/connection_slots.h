#pragma once

#include <mutex>

#include "common/files/files.h"

namespace irvo {

// The threads of a server's pool and the accepted connections that wait for one. While a
// connection waits and every thread is taken, the pressure descriptor is readable: connections
// that hold a thread only to wait for their next request watch it and close, making room.
class ConnectionSlots {
public:
    // `threads`: connections served at once; `max_waiting`: accepted connections that may wait
    // for a thread. Throws std::system_error when the descriptor cannot be made.
    ConnectionSlots(int threads, int max_waiting);
    ConnectionSlots(const ConnectionSlots&) = delete;
    ConnectionSlots& operator=(const ConnectionSlots&) = delete;

    // A connection was accepted; false when too many wait already (it is closed instead).
    bool admit();
    // An admitted connection got its thread.
    void begin();
    // It gave the thread back.
    void end();

    // Readable (poll) while a connection waits for a thread and none is free.
    int pressure_fd() const { return event_fd_.get(); }

private:
    void update_locked();

    std::mutex mutex_;  // guards the counts and the state of the descriptor
    const int threads_;
    const int max_waiting_;
    int waiting_ = 0;
    int running_ = 0;
    bool raised_ = false;
    UniqueFd event_fd_;
};

}  // namespace irvo
