/*
 * Runs a local HTTP or HTTPS server that answers with the replies a test has set and records the
 * requests it gets. The factory gives a WebSocket upgrade on the relay path to the relay handler
 * and other requests to a ScriptedHandler, which logs the request, asks State::reply_for for the
 * answer and sends it, waiting in State::pause where a delay is set. The test's thread and the
 * server's threads share one State, guarded by its mutex. The relay methods queue commands there
 * or read what the relay side has recorded. The destructor wakes the waiting handlers before it
 * stops the server.
 */
#include "tests/fakes/fake_cloud.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>

#include "common/http/client_socket.h"
#include "common/json/json.h"
#include "tests/fakes/fake_cloud_state.h"
#include "tests/support/eventually.h"

namespace irvo::fakes {

// Picks the answer for a method and exact path: first a queued reply, then the responder, then the
// standing reply, and a 404 when the route has none of them. With two replies queued, the third
// request falls through to the responder or the standing reply.
FakeReply FakeCloud::State::reply_for(const RecordedRequest& request, const std::string& path) {
    FakeResponder responder;
    {
        std::lock_guard lock(mutex);
        auto it = routes.find({request.method, path});
        if (it != routes.end()) {
            if (!it->second.queued.empty()) {
                FakeReply reply = std::move(it->second.queued.front());
                it->second.queued.pop_front();
                return reply;
            }
            if (it->second.responder) {
                responder = it->second.responder;
            } else if (it->second.always) {
                return *it->second.always;
            }
        }
    }
    // Called after the lock is released, because a responder may block for long or call methods
    // such as requests(), which lock the same mutex.
    if (responder) return responder(request);
    FakeReply not_found;
    not_found.status = 404;
    not_found.body = R"({"detail":"Not Found"})";
    return not_found;
}

// Waits out a delay and returns true, or returns false early when the fake is stopping or the
// client has gone; the caller then sends nothing more. The mutex is free during each wait, so
// other requests go on.
bool FakeCloud::State::pause(std::chrono::milliseconds delay, int socket_fd, std::size_t index) {
    const auto until = std::chrono::steady_clock::now() + delay;
    std::unique_lock lock(mutex);
    while (std::chrono::steady_clock::now() < until) {
        // Short steps let a departed client be noticed within about 20 ms. A delay of 50 ms is
        // waited as roughly 20, 20 and 10.
        const auto step = std::min<std::chrono::steady_clock::duration>(until - std::chrono::steady_clock::now(),
                                                                        std::chrono::milliseconds(20));
        if (stop_signal.wait_for(lock, step, [this] { return stopping; })) return false;
        if (peer_state(socket_fd) != PeerState::open) {
            // Marks the logged request so that a test can see its client gave up while the answer
            // was held back.
            log.at(index).abandoned = true;
            return false;
        }
    }
    return true;
}

namespace {

class ScriptedHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit ScriptedHandler(std::shared_ptr<FakeCloud::State> state) : state_(std::move(state)) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        // An exception from a test's responder ends here too, and the client then gets no reply.
        try {
            serve(request, response);
        } catch (...) {
            // The client left or the server is stopping; nothing to report to anyone.
        }
    }

private:
    void serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
        RecordedRequest record;
        record.method = request.getMethod();
        record.path = request.getURI();
        for (const auto& [name, value] : request) record.headers.emplace_back(name, value);
        Poco::StreamCopier::copyToString(request.stream(), record.body);
        // A body that ended before its announced length is no request (its client left), as a real
        // server takes it.
        if (request.hasContentLength() && !request.getChunkedTransferEncoding() &&
            static_cast<Poco::Int64>(record.body.size()) < request.getContentLength64()) {
            // A cut request is counted but neither logged nor answered, so it uses up no queued
            // reply.
            std::lock_guard lock(state_->mutex);
            ++state_->cut_requests;
            return;
        }
        // Routes are looked up without the query, while the record keeps the whole URI: a request
        // for /a?b=1 is logged as such and matched as /a.
        const std::string path = Poco::URI(record.path).getPath();
        std::size_t index = 0;
        {
            // The index is taken under the same lock as the append, so it belongs to this request
            // even when others arrive at once. Logging before answering lets a test see a request
            // whose reply is still held back.
            std::lock_guard lock(state_->mutex);
            index = state_->log.size();
            state_->log.push_back(record);
        }
        // The raw descriptor lets pause notice that the client has closed its end.
        const int socket_fd = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket().impl()->sockfd();

        FakeReply reply = state_->reply_for(record, path);
        if (reply.delay.count() > 0 && !state_->pause(reply.delay, socket_fd, index)) return;
        response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
        response.setContentType(reply.content_type);
        // These come after the content type, so a Content-Type among the reply's headers replaces
        // it.
        for (const auto& [name, value] : reply.headers) response.set(name, value);
        if (reply.chunks.empty()) {
            // Sends the body in one piece with its length; an empty body takes this path too.
            response.sendBuffer(reply.body.data(), reply.body.size());
            return;
        }
        // Must be set before send(), which writes the headers.
        response.setChunkedTransferEncoding(true);
        std::ostream& out = response.send();
        // Sends the status and headers at once, so the client has them before the first chunk's
        // delay.
        out.flush();
        for (const auto& chunk : reply.chunks) {
            if (chunk.delay.count() > 0 && !state_->pause(chunk.delay, socket_fd, index)) return;
            out << chunk.data;
            // Without a flush for each chunk, the buffer could join several, and the client would
            // not see them arrive apart.
            out.flush();
        }
    }

    std::shared_ptr<FakeCloud::State> state_;
};

class ScriptedHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit ScriptedHandlerFactory(std::shared_ptr<FakeCloud::State> state) : state_(std::move(state)) {}

    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override {
        // Both conditions are needed: a plain request to the relay path is answered from the
        // routes like any other.
        if (Poco::icompare(request.get("Upgrade", ""), "websocket") == 0 &&
            Poco::URI(request.getURI()).getPath() == "/api/local/ws/relay") {
            return make_relay_handler(state_);
        }
        return new ScriptedHandler(state_);
    }

private:
    std::shared_ptr<FakeCloud::State> state_;
};

}  // namespace

// Compares names without regard to case and returns the first match. A missing header and an empty
// one both give an empty string.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (Poco::icompare(key, std::string(name)) == 0) return value;
    }
    return {};
}

namespace {

// The server takes over the returned object. Without keep-alive each connection carries one
// request, so no idle connection occupies a thread.
Poco::Net::HTTPServerParams* server_params() {
    auto params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(64);
    params->setMaxQueued(256);
    params->setKeepAlive(false);
    return params;
}

}  // namespace

FakeCloud::FakeCloud() : state_(std::make_shared<State>()), pool_(std::make_unique<Poco::ThreadPool>(2, 64)) {
    // Port 0 lets the system choose a free port, which is then read back, so several fakes can run
    // side by side.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 256);
    port_ = socket.address().port();
    start(std::make_unique<Poco::Net::HTTPServer>(new ScriptedHandlerFactory(state_), *pool_, socket, server_params()));
}

FakeCloud::FakeCloud(const FakeCloudTls& tls)
    : state_(std::make_shared<State>()), tls_(true), pool_(std::make_unique<Poco::ThreadPool>(2, 64)) {
    // Poco's SSL library has to be initialised before a Context is created.
    Poco::Net::initializeSSL();
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, tls.key_file,
                                                             tls.certificate_file, "", Poco::Net::Context::VERIFY_NONE);
    Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 256, context);
    port_ = socket.address().port();
    start(std::make_unique<Poco::Net::HTTPServer>(new ScriptedHandlerFactory(state_), *pool_, socket, server_params()));
}

void FakeCloud::start(std::unique_ptr<Poco::Net::HTTPServer> server) {
    server_ = std::move(server);
    server_->start();
}

FakeCloud::~FakeCloud() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the mutex so that a handler in pause cannot miss it between testing the flag
        // and starting to wait.
        state_->stopping = true;
    }
    state_->stop_signal.notify_all();
    server_->stopAll(true);
    server_.reset();
    // Waits for the pool's threads, so a responder that a test still holds must be released before
    // the fake is destroyed.
    pool_->joinAll();
}

std::string FakeCloud::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::uint16_t FakeCloud::port() const {
    return port_;
}

// Replaces an earlier standing reply for the route. It is copied for each request and so never
// runs out.
void FakeCloud::on(const std::string& method, const std::string& path, FakeReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->routes[{method, path}].always = std::move(reply);
}

// Adds to the replies still queued from earlier calls instead of replacing them.
void FakeCloud::on_sequence(const std::string& method, const std::string& path, std::vector<FakeReply> replies) {
    std::lock_guard lock(state_->mutex);
    auto& queue = state_->routes[{method, path}].queued;
    for (auto& reply : replies) queue.push_back(std::move(reply));
}

// The responder runs on the server's threads, possibly several at once, so it must guard any state
// it shares.
void FakeCloud::on_request(const std::string& method, const std::string& path, FakeResponder responder) {
    std::lock_guard lock(state_->mutex);
    state_->routes[{method, path}].responder = std::move(responder);
}

// Returns a copy: requests that arrive later, or are marked abandoned later, do not show in it.
std::vector<RecordedRequest> FakeCloud::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

void FakeCloud::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

FakeReply json_reply(int status, std::string body, std::string content_type) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

FakeReply chat_reply(const std::string& text, int status) {
    return json_reply(status, dumps_compact(Json{{"reply", text}}));
}

// Tells the kinds apart by how the first message's text begins. A body that cannot be parsed, or
// whose first content is not a string, counts as a turn; so would a summary or title prompt whose
// opening words changed.
std::string chat_request_kind(const RecordedRequest& request) {
    const std::optional<Json> body = try_parse_json(request.body);
    if (!body || !body->is_object() || !body->contains("messages") || !(*body)["messages"].is_array() ||
        (*body)["messages"].empty()) {
        return "turn";
    }
    const Json& first = (*body)["messages"][0];
    const std::string system = first.is_object() && first.contains("content") && first["content"].is_string()
                                   ? first["content"].get<std::string>()
                                   : std::string();
    if (system.starts_with("Summarize the conversation")) return "summary";
    if (system.starts_with("Generate a short 4-6 word title")) return "title";
    return "turn";
}

// Gives each text the same vector, a 1.0 followed by 1535 zeros, so the texts cannot be told apart
// by similarity. A body without a texts array gets an empty list and a count of 0.
FakeReply embeddings_for(const RecordedRequest& request) {
    const std::optional<Json> body = try_parse_json(request.body);
    const std::size_t count = body && body->is_object() && body->contains("texts") && (*body)["texts"].is_array()
                                  ? (*body)["texts"].size()
                                  : 0;
    std::string vector = "[1.0";
    for (int i = 1; i < 1536; ++i) vector += ",0.0";
    vector += "]";
    std::string vectors = "[";
    for (std::size_t i = 0; i < count; ++i) vectors += (i > 0 ? "," : "") + vector;
    vectors += "]";
    return json_reply(200, R"({"ok":true,"vectors":)" + vectors + R"(,"count":)" + std::to_string(count) + "}");
}

// ---- the relay socket

void FakeCloud::relay_token(const std::string& token) {
    std::lock_guard lock(state_->mutex);
    state_->relay_token = token;
}

void FakeCloud::relay_auth(FakeRelayAuth mode) {
    std::lock_guard lock(state_->mutex);
    state_->relay_auth = mode;
}

void FakeCloud::relay_answer_pings(bool answer) {
    std::lock_guard lock(state_->mutex);
    state_->relay_answer_pings = answer;
}

void FakeCloud::relay_push(const std::string& text) {
    std::lock_guard lock(state_->mutex);
    state_->relay_commands.push_back({State::RelayCommand::Kind::text, text, 0});
}

void FakeCloud::relay_push_frame(const std::string& payload, int flags) {
    std::lock_guard lock(state_->mutex);
    // The third field carries the frame's flags here and the close code in relay_close.
    state_->relay_commands.push_back({State::RelayCommand::Kind::frame, payload, flags});
}

void FakeCloud::relay_drop() {
    std::lock_guard lock(state_->mutex);
    state_->relay_commands.push_back({State::RelayCommand::Kind::drop, "", 0});
}

void FakeCloud::relay_close(int code) {
    std::lock_guard lock(state_->mutex);
    state_->relay_commands.push_back({State::RelayCommand::Kind::close, "", code});
}

std::optional<std::chrono::microseconds> FakeCloud::relay_ping(std::chrono::milliseconds timeout) {
    std::string payload;
    {
        std::lock_guard lock(state_->mutex);
        // The counter makes each payload unique, so a late pong to an earlier ping that timed out
        // is not taken for this one.
        payload = "fake-ping-" + std::to_string(++state_->relay_ping_counter);
        state_->relay_commands.push_back({State::RelayCommand::Kind::ping, payload, 0});
    }
    std::optional<std::chrono::microseconds> took;
    wait_until(
        [&] {
            // Locked anew for each check, which leaves the relay side free to record the pong in
            // between. On timeout the result stays empty.
            std::lock_guard lock(state_->mutex);
            const auto found = state_->relay_pong_times.find(payload);
            if (found != state_->relay_pong_times.end()) took = found->second;
            return took.has_value();
        },
        timeout);
    return took;
}

void FakeCloud::relay_read_rate(std::optional<std::size_t> bytes_per_second) {
    std::lock_guard lock(state_->mutex);
    state_->relay_read_rate = bytes_per_second;
}

int FakeCloud::cut_requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->cut_requests;
}

int FakeCloud::relay_cut_messages() const {
    std::lock_guard lock(state_->mutex);
    return state_->relay_cut_messages;
}

std::vector<std::string> FakeCloud::relay_received() const {
    std::lock_guard lock(state_->mutex);
    return state_->relay_received;
}

int FakeCloud::relay_connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->relay_connections;
}

int FakeCloud::relay_pings_received() const {
    std::lock_guard lock(state_->mutex);
    return state_->relay_pings_received;
}

// No lock is held here, so the condition may call the other methods, which take the mutex
// themselves.
bool FakeCloud::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
    return test::eventually(condition, timeout, std::chrono::milliseconds(2));
}

}  // namespace irvo::fakes
