#include "common/http/dispatcher.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/URI.h>

#include <algorithm>
#include <memory>

#include "common/failure/failure.h"
#include "common/heap/heap.h"
#include "common/http/application.h"
#include "common/http/ascii.h"
#include "common/http/body_reader.h"
#include "common/http/connection_socket.h"
#include "common/http/http_error.h"
#include "common/http/host_check.h"
#include "common/http/param_check.h"
#include "common/http/pending_answer.h"
#include "common/http/request_body.h"
#include "common/http/response_sender.h"
#include "common/http/validation.h"
#include "common/http/websocket.h"
#include "common/json/json.h"
#include "common/log.h"
#include "common/text/split_join.h"

namespace irvo {
namespace {

using nlohmann::ordered_json;
using Poco::Net::HTTPServerRequestImpl;
using Poco::Net::HTTPServerResponseImpl;

struct Exchange {
    HTTPServerRequestImpl& raw;
    HTTPServerResponseImpl& out;
    BodyReader& body;
    const Poco::Net::Socket& connection;  // the connection's own socket, which keeps its deadline
    Request request;
    std::unique_ptr<PendingAnswer>& answer;  // the answer to send, once made
    bool keep_alive = true;
    bool continue_sent = false;
    bool stream_began = false;  // a stream's head goes out before its producer runs
};

std::string decode(std::string_view text, bool plus_as_space) {
    std::string decoded;
    Poco::URI::decode(std::string(text), decoded, plus_as_space);
    return decoded;
}

// Method, headers, client, decoded path and query. Throws HttpError 400 for a target that cannot
// be decoded or a path holding a NUL byte.
void read_request_line(Exchange& ex) {
    std::string path;
    std::string raw_query;
    try {
        const Poco::URI uri(ex.raw.getURI());
        path = uri.getPath();
        raw_query = uri.getRawQuery();
        ex.request = Request(ex.raw.getMethod(), path.empty() ? "/" : path);
        for (const std::string_view pair : split_on(raw_query, "&")) {
            if (!pair.empty()) {
                const std::size_t equals = pair.find('=');
                ex.request.add_query(decode(pair.substr(0, equals), true),
                                     equals == std::string_view::npos ? "" : decode(pair.substr(equals + 1), true));
            }
        }
    } catch (const Poco::Exception&) {
        throw HttpError(400, "Invalid request path");
    }
    if (path.find('\0') != std::string::npos) {
        throw HttpError(400, "Invalid request path");
    }
    for (const auto& [name, value] : ex.raw) {
        ex.request.add_header(name, value);
    }
    ex.request.set_client(ex.raw.socket().impl()->sockfd());
}

bool is_websocket_upgrade(const HTTPServerRequestImpl& raw) {
    return raw.hasToken("Connection", "upgrade") && ascii_lower(raw.get("Upgrade", "")) == "websocket";
}

void send_continue(Exchange& ex) {
    if (ex.raw.getExpectContinue() && !ex.continue_sent) {
        ex.continue_sent = true;
        ex.out.sendContinue();
    }
}

bool is_json_media(const std::string& content_type) {
    try {
        const Poco::Net::MediaType media(content_type);
        const std::string type = ascii_lower(media.getType());
        const std::string sub = ascii_lower(media.getSubType());
        return type == "application" && (sub == "json" || sub.ends_with("+json"));
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool is_multipart_form(const std::string& content_type) {
    try {
        const Poco::Net::MediaType media(content_type);
        return ascii_lower(media.getType()) == "multipart" && ascii_lower(media.getSubType()) == "form-data";
    } catch (const Poco::Exception&) {
        return false;
    }
}

void check_declared_length(const BodyReader& body, std::uint64_t limit, std::uint64_t named_limit) {
    if (body.declared_length().value_or(0) > limit) {
        throw PayloadTooLarge(named_limit);
    }
}

// Whether a JSON body of this text may be parsed: the memory its value takes stays within a
// small multiple of the text's size (see BodyLimits).
bool parsed_size_fits(const std::string& text) {
    constexpr std::uint64_t kFactor = 4;
    constexpr std::uint64_t kFloor = 16ULL * 1024 * 1024;
    return parsed_json_bytes(text) <= std::max<std::uint64_t>(kFactor * text.size(), kFloor);
}

// Reads as much of the body as the route's declared inputs need: a JSON value, or a multipart
// form. Throws PayloadTooLarge past the application's limits or the route's cap.
BodyInput read_declared_body(Exchange& ex, const std::vector<Param>& params, const BodyLimits& limits) {
    bool wants_json = false;
    bool wants_form = false;
    std::uint64_t json_limit = limits.body_bytes;
    for (const Param& param : params) {
        if (param.source == Param::Source::json_body || param.source == Param::Source::model_body) {
            wants_json = true;
            json_limit = std::min(json_limit, param.max_bytes.value_or(json_limit));
        }
        wants_form |= param.source == Param::Source::upload;
    }
    BodyInput input;
    if (!ex.body.has_body()) {
        // Without a length or chunks a request has no body; do not wait for one.
        return input;
    }
    const std::string content_type = ex.raw.getContentType();
    if (wants_form && is_multipart_form(content_type)) {
        // The form's own framing (boundaries, part headers) comes on top of the files it carries.
        const std::uint64_t form_limit = limits.upload_bytes + BodyLimits::kFormFramingBytes;
        check_declared_length(ex.body, form_limit, limits.upload_bytes);
        send_continue(ex);
        LimitedBody limited(ex.body, form_limit);
        std::istream body(&limited);
        try {
            input.form = read_multipart(ex.raw, body, limits.body_bytes);
        } catch (const HttpError&) {
            limited.rethrow_failure();
            if (limited.exceeded()) {
                throw PayloadTooLarge(limits.upload_bytes);
            }
            throw;
        }
        drain_body(limited);
        if (limited.exceeded()) {
            throw PayloadTooLarge(limits.upload_bytes);
        }
        return input;
    }
    if (!wants_json) {
        return input;
    }
    check_declared_length(ex.body, json_limit, json_limit);
    send_continue(ex);
    std::string text = read_body_text(ex.body, json_limit);
    if (text.empty()) {
        return input;
    }
    if (!content_type.empty() && !is_json_media(content_type)) {
        input.value = std::move(text);  // not sent as JSON: checked as the text it is
        return input;
    }
    if (!parsed_size_fits(text)) {
        throw HttpError(413, "Request body too large: its JSON would take too much memory to read");
    }
    try {
        input.value = parse_json(text);
    } catch (const JsonParseError& error) {
        const std::size_t position = error.position() > 0 ? error.position() - 1 : 0;
        input.json_error =
            validation::error_item("json_invalid", ordered_json::array({"body", position}), "JSON decode error",
                                   ordered_json::object(), {{"error", error.what()}});
    }
    return input;
}

void answer_websocket(Exchange& ex, const Router& router) {
    ex.keep_alive = false;
    const RouteMatch match = router.match_websocket(ex.request.path());
    if (match.socket == nullptr) {
        throw HttpError(404, "Not Found");
    }
    // The connection now carries the socket for as long as it lives: no request deadline applies.
    if (ConnectionSocketImpl* connection = connection_socket(ex.connection)) {
        connection->end_request();
    }
    std::unique_ptr<WebSocketConnection> connection;
    try {
        connection = std::make_unique<WebSocketConnection>(ex.raw, ex.out);
    } catch (const Poco::Net::WebSocketException& error) {
        throw HttpError(400, "Invalid WebSocket handshake: " + error.message());
    }
    try {
        match.socket->handler(*connection);
    } catch (const std::exception& error) {
        log_line("[HTTP] WebSocket " + ex.request.path() + " failed: " + error.what());
    } catch (...) {
        log_line("[HTTP] WebSocket " + ex.request.path() + " failed");
    }
}

class Answerer {
public:
    Answerer(const Application& app, int port, std::chrono::milliseconds stream_stall, Exchange& ex)
        : app_(app), port_(port), stream_stall_(stream_stall), ex_(ex) {}

    void run() {
        read_request_line(ex_);
        const bool upgrade = is_websocket_upgrade(ex_.raw);
        if (upgrade) {
            ex_.keep_alive = false;  // the connection becomes the socket's, or ends with the refusal
        }
        // A target in absolute form names the host itself, in place of the Host header.
        const std::optional<std::string_view> target_host = absolute_target_host(ex_.raw.getURI());
        if (!host_allowed(ex_.raw.get("Host", ""), port_) || (target_host && !host_allowed(*target_host, port_))) {
            throw HttpError(400, "Host not allowed");
        }
        if (!apply_origin_policy()) {
            return;  // a preflight, answered
        }
        if (upgrade) {
            answer_websocket(ex_, app_.router());
            return;
        }
        const RouteMatch match = app_.router().match(ex_.request.method(), ex_.request.path());
        if (match.mount != nullptr) {
            send(match.mount->answer(ex_.request.method(), match.mount_relative), 200);
            return;
        }
        if (match.route == nullptr) {
            if (!match.allowed.empty()) {
                std::string allow;
                for (const std::string& method : match.allowed) {
                    allow += (allow.empty() ? "" : ", ") + method;
                }
                ex_.out.set("Allow", allow);
                throw HttpError(405, "Method Not Allowed");
            }
            throw HttpError(404, "Not Found");
        }
        BodyInput body = read_declared_body(ex_, match.route->params, app_.body_limits());
        check_params(match.route->params, match.path_values, std::move(body), ex_.request);
        Response response = match.route->handler(ex_.request);
        send(std::move(response), match.route->status);
    }

    void send(Response response, int default_status) {
        if (!ex_.keep_alive || !ex_.body.at_end()) {
            ex_.out.setKeepAlive(false);
        }
        if (response.kind == Response::Kind::stream) {
            ex_.request.note_answer_begins();
            ex_.stream_began = true;
        }
        ex_.answer = send_response(std::move(response), default_status, ex_.request, ex_.out, stream_stall_);
    }

private:
    // Answers a preflight itself (false); refuses a state-changing request or a WebSocket upgrade
    // from an origin that is neither allowed nor the server's own; adds the allow headers for an
    // allowed origin.
    bool apply_origin_policy() {
        if (!ex_.raw.has("Origin")) {
            return true;
        }
        const std::string origin = ex_.raw.get("Origin");
        const CorsPolicy& cors = app_.cors();
        const bool allowed = cors.allows(origin);
        if (ex_.request.method() == "OPTIONS" && ex_.raw.has("Access-Control-Request-Method")) {
            if (!allowed) {
                throw HttpError(400, "Disallowed CORS origin");
            }
            for (const auto& [name, value] :
                 cors_preflight_headers(cors, origin, ex_.raw.get("Access-Control-Request-Headers", ""))) {
                ex_.out.set(name, value);
            }
            send(Response::text("OK"), 200);
            return false;
        }
        const bool same_origin = ascii_lower(origin) == "http://" + ascii_lower(ex_.raw.get("Host", ""));
        if (!allowed && !same_origin && (is_state_changing(ex_.request.method()) || is_websocket_upgrade(ex_.raw))) {
            throw HttpError(403, "Origin not allowed");
        }
        if (allowed) {
            for (const auto& [name, value] : cors_answer_headers(cors, origin)) {
                ex_.out.set(name, value);
            }
        }
        return true;
    }

    const Application& app_;
    int port_;
    std::chrono::milliseconds stream_stall_;
    Exchange& ex_;
};

// After headers have gone out, a failure can only cut the answer short.
void abort_answer(Exchange& ex) {
    ex.keep_alive = false;
    try {
        ex.raw.socket().shutdown();
    } catch (...) {
        // already closed
    }
}

void answer_error(Exchange& ex, Answerer& answerer, int status, ordered_json detail,
                  const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    Response answer = Response::json(nullptr, status);
    // However reading the body failed, a body that ran out of time is told as such.
    if (request_timed_out(ex.connection)) {
        ex.keep_alive = false;
        status = 408;
        detail = "Request Timeout";
    } else {
        answer.headers = headers;
    }
    // A stream's head has gone out as soon as its producer began.
    if (ex.out.sent() || ex.answer || ex.stream_began || ex.out.getChunkedTransferEncoding()) {
        ex.answer.reset();
        abort_answer(ex);
        return;
    }
    try {
        answer.status = status;
        answer.json_body = {{"detail", detail}};
        answerer.send(std::move(answer), status);
    } catch (...) {
        ex.keep_alive = false;
    }
}

void answer_failure(Exchange& ex, Answerer& answerer, const std::string& what, int status = 500,
                    const char* detail = "Internal Server Error") {
    if (!request_timed_out(ex.connection)) {
        log_line("[HTTP] " + ex.request.method() + " " + ex.request.path() + " failed: " + what);
    }
    answer_error(ex, answerer, status, detail);
}

}  // namespace

bool Dispatcher::handle(HTTPServerRequestImpl& raw, HTTPServerResponseImpl& out, BodyReader& body,
                        const Poco::Net::Socket& connection, std::unique_ptr<PendingAnswer>& answer) const {
    const HeapTrimAfter heap_trim;  // what the request used goes back once it is answered
    answer.reset();
    Exchange ex{raw, out, body, connection, Request(raw.getMethod(), "/"), answer};
    Answerer answerer(app_, port_, stream_stall_, ex);
    try {
        answerer.run();
    } catch (const PayloadTooLarge& error) {
        ex.keep_alive = false;
        answer_error(ex, answerer, error.status(), error.detail());
    } catch (const BadFrame& error) {
        ex.keep_alive = false;
        answer_error(ex, answerer, error.status(), error.detail());
    } catch (const HttpError& error) {
        answer_error(ex, answerer, error.status(), error.detail(), error.headers());
    } catch (const ClientDisconnected&) {
        ex.keep_alive = false;
    } catch (const Poco::Exception& error) {
        answer_failure(ex, answerer, error.displayText());
    } catch (const std::exception& error) {
        if (const std::optional<HttpError> answer = app_.failure_answer(error)) {
            answer_error(ex, answerer, answer->status(), answer->detail(), answer->headers());
        } else if (is_disk_full(error)) {
            // Told as what it is: the client can make room and send again.
            answer_failure(ex, answerer, error.what(), 507, kDiskFullText);
        } else {
            answer_failure(ex, answerer, error.what());
        }
    } catch (...) {
        answer_failure(ex, answerer, "unknown failure");
    }
    return ex.keep_alive && body.at_end() && out.getKeepAlive();
}

}  // namespace irvo
