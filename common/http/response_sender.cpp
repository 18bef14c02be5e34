#include "common/http/response_sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Timestamp.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "common/http/ascii.h"
#include "common/http/chunked_stream_writer.h"
#include "common/http/content_type.h"
#include "common/http/stream_framing.h"
#include "common/json/json.h"
#include "common/log.h"
#include "common/text/percent_encode.h"

namespace irvo {
namespace {

using Poco::Net::HTTPResponse;

bool has_no_body(int status) {
    return status < 200 || status == 204 || status == 304;
}

// The status line and the header fields, as the answer begins.
std::string head_text(const Poco::Net::HTTPServerResponse& out) {
    std::ostringstream head;
    out.write(head);
    return std::move(head).str();
}

// A file answer from one open descriptor: its length, time and bytes all come from it, so the
// length sent always matches the bytes that follow.
std::unique_ptr<PendingAnswer> file_answer(const Response& response, const Request& request,
                                           Poco::Net::HTTPServerResponse& out) {
    std::shared_ptr<const UniqueFd> file = response.opened;
    if (!file) {
        // O_NONBLOCK: a FIFO in the file's place must not hold the thread.
        file = std::make_shared<const UniqueFd>(::open(response.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    }
    struct stat status {};
    if (!*file || ::fstat(file->get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw std::runtime_error("Cannot open " + response.file.string());
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    out.setContentType(
        with_charset(response.content_type.empty() ? content_type_for(response.file) : response.content_type));
    out.setContentLength64(static_cast<Poco::Int64>(size));
    out.set("Last-Modified", Poco::DateTimeFormatter::format(Poco::Timestamp::fromEpochTime(status.st_mtime),
                                                             Poco::DateTimeFormat::HTTP_FORMAT));
    out.set("X-Content-Type-Options", "nosniff");
    if (response.attachment) {
        out.set("Content-Disposition", attachment_disposition(response.file.filename().string()));
    }
    if (request.method() == "HEAD") {
        return std::make_unique<PendingAnswer>(head_text(out), std::string());
    }
    return std::make_unique<PendingAnswer>(head_text(out), std::string(), std::move(file), 0, size);
}

// Bytes of a stream held for a client that is behind before its producer waits: a turn's events
// mostly fit, so a turn whose client never reads runs to its end without waiting on it.
constexpr std::size_t kStreamHeldBytes = 256 * 1024;

// An HTTP/1.0 client knows no chunks: its body ends with the connection.
StreamFraming framing_for(const Poco::Net::HTTPServerResponse& out) {
    return out.getVersion() == Poco::Net::HTTPMessage::HTTP_1_0 ? StreamFraming::until_close : StreamFraming::chunked;
}

void set_stream_head(const Response& response, StreamFraming framing, Poco::Net::HTTPServerResponse& out) {
    out.setChunkedTransferEncoding(framing == StreamFraming::chunked);
    out.setContentType(
        with_charset(response.content_type.empty() ? "application/octet-stream" : response.content_type));
}

// Runs the producer, its chunks going out as the client takes them; the answer's rest, when the
// client is behind as the producer ends, is returned for the connection to send. The head goes
// out before the producer runs; once it has, a failure can only cut the answer short.
std::unique_ptr<PendingAnswer> send_stream(const Response& response, const Request& request,
                                           Poco::Net::HTTPServerResponse& out, std::chrono::milliseconds stall) {
    const StreamFraming framing = framing_for(out);
    set_stream_head(response, framing, out);
    if (request.method() == "HEAD") {
        return std::make_unique<PendingAnswer>(head_text(out), std::string());
    }
    const int fd = request.socket_fd();
    if (fd < 0) {
        throw std::runtime_error("A streamed answer needs the client's connection");
    }
    ChunkedStreamWriter writer(fd, request, head_text(out), framing, kStreamHeldBytes, stall);
    try {
        if (response.producer) {
            response.producer(writer);
        }
        std::string rest = writer.finish();
        if (rest.empty()) {
            return nullptr;
        }
        auto answer = std::make_unique<PendingAnswer>(std::string(), std::move(rest));
        answer->send_as_stream(writer.sender_for_rest());
        return answer;
    } catch (const ClientDisconnected&) {
        throw;
    } catch (...) {
        writer.flush_after_failure();
        throw;
    }
}

// The pieces after the first, framed; a failure to make one is logged as a failed request's is,
// and ends the answer short.
PendingAnswer::More framed_pieces(PieceSource source, PieceReady ready, StreamFraming framing,
                                  std::string request_line) {
    return [source = std::move(source), ready = std::move(ready), framing,
            request_line = std::move(request_line)](std::string& into) {
        std::optional<std::string> piece;
        try {
            piece = source(ready);
        } catch (const std::exception& error) {
            log_line("[HTTP] " + request_line + " failed: " + error.what());
            throw;
        }
        if (!piece) {
            append_body_end(into, framing);
            return PendingAnswer::Made::end;
        }
        if (piece->empty()) {
            return PendingAnswer::Made::later;
        }
        append_framed(into, *piece, framing);
        return PendingAnswer::Made::some;
    };
}

// A body made piece by piece as the client takes it. Its first piece is made before the head is
// set, so that a failure there answers as any failed request; an answer to HEAD makes none.
std::unique_ptr<PendingAnswer> send_paced_stream(const Response& response, const Request& request,
                                                 Poco::Net::HTTPServerResponse& out, std::chrono::milliseconds stall) {
    const StreamFraming framing = framing_for(out);
    if (request.method() == "HEAD") {
        set_stream_head(response, framing, out);
        return std::make_unique<PendingAnswer>(head_text(out), std::string());
    }
    // The source tells through it when a piece it could not make at once is ready.
    auto ready_signal = std::make_shared<ReadySignal>();
    PieceReady ready = [ready_signal] { ready_signal->notify(); };
    const std::optional<std::string> first = response.source ? response.source(ready) : std::nullopt;
    set_stream_head(response, framing, out);
    std::string body;
    if (first && !first->empty()) {
        append_framed(body, *first, framing);
    } else if (!first) {
        append_body_end(body, framing);
    }
    auto answer = std::make_unique<PendingAnswer>(head_text(out), std::move(body));
    if (first) {
        answer->continue_with(framed_pieces(response.source, std::move(ready), framing,
                                            request.method() + " " + request.path()),
                              std::move(ready_signal));
    }
    // Its client is held to a stream's stall limit: what it has not taken holds memory the while.
    answer->set_stall_limit(stall);
    answer->send_as_stream();
    return answer;
}

}  // namespace

std::string attachment_disposition(const std::string& filename) {
    std::string plain;
    for (const char c : filename) {
        const auto byte = static_cast<unsigned char>(c);
        plain.push_back(byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' ? c : '_');
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + percent_encode(filename);
}

std::unique_ptr<PendingAnswer> send_response(Response response, int default_status, const Request& request,
                                             Poco::Net::HTTPServerResponse& out,
                                             std::chrono::milliseconds stream_stall) {
    const int status = response.status != 0 ? response.status : default_status;
    out.setStatusAndReason(static_cast<HTTPResponse::HTTPStatus>(status));
    const bool streamed = response.kind == Response::Kind::stream || response.kind == Response::Kind::paced_stream;
    if (streamed && framing_for(out) == StreamFraming::until_close) {
        out.setKeepAlive(false);  // the close ends the body
    }
    // A handler's Connection header goes out only while the connection stays open: it never keeps
    // alive a connection that the client or the server has chosen to close.
    const bool closing = !out.getKeepAlive();
    for (const auto& [name, value] : response.headers) {
        if (closing && ascii_iequals(name, "Connection")) {
            continue;
        }
        out.set(name, value);
    }
    switch (response.kind) {
        case Response::Kind::json:
        case Response::Kind::bytes: {
            if (has_no_body(status)) {
                return std::make_unique<PendingAnswer>(head_text(out), std::string());
            }
            const bool json = response.kind == Response::Kind::json;
            std::string body = json ? dumps_compact(response.json_body) : std::move(response.bytes);
            response.json_body = nullptr;  // the text alone is kept while it is sent
            out.setContentType(json ? "application/json" : with_charset(response.content_type));
            out.setContentLength64(static_cast<Poco::Int64>(body.size()));
            if (request.method() == "HEAD") {
                body.clear();
            }
            return std::make_unique<PendingAnswer>(head_text(out), std::move(body));
        }
        case Response::Kind::file:
            return file_answer(response, request, out);
        case Response::Kind::stream:
            return send_stream(response, request, out, stream_stall);
        case Response::Kind::paced_stream:
            return send_paced_stream(response, request, out, stream_stall);
    }
    return nullptr;
}

}  // namespace irvo
