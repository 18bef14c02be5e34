#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/files/files.h"
#include "common/http/client_progress.h"
#include "common/http/wakeable_epoll.h"

namespace irvo {

class HttpConnection;

// The thread that writes the rest of answers whose clients did not take them at once (a large
// file, a long JSON list, a conversation's messages made as they are sent, a client that reads
// slowly or not at all), as each client's connection becomes writable, so that such a client
// holds no worker thread. A connection whose client takes no byte for `stall_limit` (or the
// answer's own limit) is ended; one whose client keeps taking bytes, however slowly
// (ClientProgress), gets its whole answer. An answer whose body's maker has no more ready yet
// rests, unwatched and not held to the stall limit, until the maker says it has. A connection
// whose answer is written goes to `written`, which serves its next request.
class AnswerWriter {
public:
    using Clock = std::chrono::steady_clock;
    using Written = std::function<void(std::unique_ptr<HttpConnection>)>;

    // Throws std::system_error when its descriptors cannot be made.
    AnswerWriter(std::chrono::milliseconds stall_limit, Written written);
    ~AnswerWriter();
    AnswerWriter(const AnswerWriter&) = delete;
    AnswerWriter& operator=(const AnswerWriter&) = delete;

    void start();
    // Ends its thread and closes the connections it holds.
    void stop();

    // Takes a connection whose answer has bytes left (HttpConnection::answer_rest). Any thread may
    // call; once stopped, the connection is closed.
    void write(std::unique_ptr<HttpConnection> connection);

private:
    struct Held {
        std::unique_ptr<HttpConnection> connection;
        ClientProgress progress;
        bool resting = false;  // waits for its body's maker, not for its client
    };

    void run();
    void take_new();
    void take_resumed();
    void rest(int fd, Held& held);
    void send_to(int fd);
    void sweep(Clock::time_point now);
    void drop(int fd, bool reset);

    const std::chrono::milliseconds stall_limit_;
    const Written written_;
    WakeableEpoll events_;  // woken for connections handed over, or the stop
    std::thread thread_;

    std::unordered_map<int, Held> held_;  // only the writer's thread touches it

    std::mutex mutex_;  // guards new_, resumed_ and stopped_
    std::vector<std::unique_ptr<HttpConnection>> new_;
    std::vector<int> resumed_;  // resting connections whose bodies have more now
    bool stopped_ = false;
};

}  // namespace irvo
