#include <atomic>
#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tarvel/chat/chat.h"
#include "tarvel/chat/chat_internal.h"
#include "tarvel/projects/projects.h"
#include "common/failure/failure.h"
#include "common/heap/heap.h"
#include "common/http/http_error.h"
#include "common/log.h"
#include "common/text/code_points.h"

namespace irvo::chat {
namespace {

// The socket of the most recent front-end connection; null when none is open.
std::atomic<WebSocketConnection*> _frontend_ws{nullptr};

Json frame(const Json& data) {
    return Json{{"event", "chat_response"}, {"data", data}};
}

bool send_reply(WebSocketConnection& socket, const Json& data) {
    return socket.send_text(dumps_spaced(frame(data)));
}

// One chat request: the chat route in process, its whole stream read, one reply frame.
void _process_chat(WebSocketConnection& socket, Json payload, const ProjectSources& sources) {
    const Request request;  // made in process: it has no client connection
    PreparedTurn prepared;  // its memory write runs after the reply, whatever the turn answered
    try {
        // The same bound on turns running at once as the chat route's; refused at once when full.
        const ChatTurnGate::Place place = chat_turn_gate().enter();
        // The turn takes the payload's values over: a large attachment is held once.
        prepared = prepare_turn(request, read_chat_request(std::move(payload)), sources);
        turn::TurnContext& context = prepared.context;
        std::string stream;
        turn::TurnOutcome outcome;
        {
            struct Collect : StreamWriter {
                std::string& text;
                explicit Collect(std::string& into) : text(into) {}
                void write(std::string_view chunk) override { text.append(chunk); }
                bool client_gone() override { return false; }
            } writer(stream);
            outcome = turn::run_turn(context, writer);
        }
        if (outcome.failure) {
            throw std::runtime_error(*outcome.failure);
        }
        const ChatReply reply = read_event_stream(stream);
        const std::string size = std::to_string(cp_length(reply.reply)) + " chars";
        // Told as sent only once the client has taken the whole frame. A client that has gone
        // before (or left in the middle of it) misses nothing else: the turn ran to its end and
        // stored its answer, which the conversation shows.
        if (socket.send_text_taken(dumps_spaced(frame(reply_data(reply))))) {
            log_line("[FRONTEND WS] Sent chat response (" + size + ")");
        } else {
            log_line("[FRONTEND WS] The client has gone: the answer (" + size + ") is stored but did not reach it");
        }
    } catch (const std::exception& failure) {
        // A database failure is told as the HTTP routes answer it (a full disk, an outage, no
        // free slot), not in the database server's words.
        const std::optional<HttpError> answer = storage::database_failure_answer(failure);
        const std::string text = error_text(answer ? *answer : failure);
        log_line("[FRONTEND WS] Chat error: " + text);
        log_error_line("[FRONTEND WS] " + debug_text(failure));
        send_reply(socket, Json{{"reply", "Error: " + text}});
    }
    if (prepared.write_memory) prepared.write_memory(prepared.context.message_text);
}

// The chat tasks of one socket, each on a thread of its own. Ending the set waits for them all,
// so none outlives the socket it answers on.
class ChatTasks {
public:
    ChatTasks(WebSocketConnection& socket, const ProjectSources& sources) : socket_(socket), sources_(sources) {}
    ~ChatTasks() {
        for (Task& task : tasks_) task.thread.join();
    }
    ChatTasks(const ChatTasks&) = delete;
    ChatTasks& operator=(const ChatTasks&) = delete;

    // Starts a task, or answers at once when the socket already runs its most.
    void start(Json payload) {
        reap();
        if (static_cast<int>(tasks_.size()) >= kMaxChatTasksPerSocket) {
            const std::string text = "too many chat requests at once on this connection (at most " +
                                     std::to_string(kMaxChatTasksPerSocket) + "); wait for an answer first";
            log_line("[FRONTEND WS] Chat error: " + text);
            send_reply(socket_, Json{{"reply", "Error: " + text}});
            return;
        }
        Task& task = tasks_.emplace_back();
        auto done = task.done;
        task.thread = std::thread([this, done, payload = std::move(payload)]() mutable {
            try {
                _process_chat(socket_, std::move(payload), sources_);
            } catch (...) {
                // Its own failures are answered inside; one raised while answering ends the task only.
                try {
                    log_line("[FRONTEND WS] Chat error: the reply could not be sent");
                } catch (...) {
                }
            }
            release_free_heap_soon();
            done->store(true);
        });
    }

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    };

    void reap() {
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = tasks_.erase(it);
            } else {
                ++it;
            }
        }
    }

    WebSocketConnection& socket_;
    const ProjectSources& sources_;
    std::list<Task> tasks_;
};

}  // namespace

void frontend_ws(WebSocketConnection& socket, const ProjectSources& sources) {
    socket.set_max_message_bytes(projects::kAttachmentBodyLimitBytes);
    _frontend_ws = &socket;
    log_line("[FRONTEND WS] Connected");
    {
        ChatTasks tasks(socket, sources);
        while (const std::optional<std::string> text = socket.receive_text()) {
            if (*text == "ping") {
                socket.send_text("pong");
                continue;
            }
            std::optional<Json> value = try_parse_json(*text);
            if (!value) continue;
            if (!value->is_object()) break;  // JSON that is not an object ends the connection
            if (value->contains("type") && (*value)["type"] == "chat_request") {
                tasks.start(value->contains("body") ? std::move((*value)["body"]) : Json::object());
            }
        }
        _frontend_ws = nullptr;
        log_line("[FRONTEND WS] Disconnected");
        socket.close();  // tasks still running find it closed; their turns end and store as usual
    }
}

}  // namespace irvo::chat
