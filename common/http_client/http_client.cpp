#include "common/http_client/http_client.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <istream>
#include <optional>
#include <memory>
#include <mutex>
#include <ostream>

#include "common/env/env.h"
#include "common/http_client/answer_socket.h"
#include "common/http_client/request_watch.h"

namespace irvo {
namespace {

using Kind = HttpClientError::Kind;

bool sendable_header_text(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Poco::Timespan to_timespan(std::chrono::milliseconds ms) {
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms.count()) * 1000);
}

}  // namespace

// The client TLS context: system roots (which honour SSL_CERT_FILE and SSL_CERT_DIR), peer
// verification and host name check. Loading the roots takes tens of milliseconds, so it is made
// when the first HTTPS request needs it, and made again when those variables change. It is also
// the process-wide default for HTTPS connections opened without a context of their own.
Poco::Net::Context::Ptr client_tls_context() {
    static std::mutex mutex;
    static std::string key;                  // guarded by mutex
    static Poco::Net::Context::Ptr context;  // guarded by mutex
    std::lock_guard lock(mutex);
    std::string current = env_value("SSL_CERT_FILE").value_or("") + '\n' + env_value("SSL_CERT_DIR").value_or("");
    if (!context || current != key) {
        static std::once_flag ssl_once;
        std::call_once(ssl_once, [] { Poco::Net::initializeSSL(); });
        context =
            new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", Poco::Net::Context::VERIFY_STRICT, 9, true);
        // The certificate handler rejects what verification refused; no passphrase handler: a
        // client context loads no private key.
        Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> reject = new Poco::Net::RejectCertificateHandler(false);
        Poco::Net::SSLManager::instance().initializeClient(nullptr, reject, context);
        key = std::move(current);
    }
    return context;
}

namespace {

// Forgets the watched socket before the socket itself closes (declared after it).
class SocketRelease {
public:
    explicit SocketRelease(RequestWatch& watch) : watch_(watch) {}
    ~SocketRelease() { watch_.release_socket(); }
    SocketRelease(const SocketRelease&) = delete;
    SocketRelease& operator=(const SocketRelease&) = delete;

private:
    RequestWatch& watch_;
};

// Ends the connection of an exchange that is given up (a time-out, the caller's stop, any failure,
// a body cut short) with a reset instead of an orderly close, from before the session is destroyed
// (declared after it), so that what the session still writes on its way out waits for nothing.
// The session's own close on a failed read of the answer's head resets the connection likewise.
class ConnectionEnd {
public:
    explicit ConnectionEnd(AnswerSocketImpl& socket) : socket_(socket) {}
    ~ConnectionEnd() { socket_.end_unless_answered(); }
    ConnectionEnd(const ConnectionEnd&) = delete;
    ConnectionEnd& operator=(const ConnectionEnd&) = delete;

private:
    AnswerSocketImpl& socket_;
};

[[noreturn]] void throw_too_large(const std::string& where, std::size_t cap) {
    throw HttpClientError(Kind::TooLarge, where + ": the answer is larger than " + std::to_string(cap) + " bytes");
}

// Reads the answer's body into `body`, or hands it to `sink` when there is one; at most `cap`
// bytes when a cap is set. Answers the number of bytes read.
std::size_t read_body(std::istream& in, std::size_t cap, const std::string& where, std::string& body,
                      const std::function<void(std::string_view)>* sink) {
    char buffer[65536];
    std::size_t total = 0;
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        total += got;
        if (cap > 0 && total > cap) throw_too_large(where, cap);
        if (sink != nullptr) {
            (*sink)(std::string_view(buffer, got));
        } else {
            body.append(buffer, got);
        }
    }
    return total;
}

// Thrown through the client's own handlers unchanged: a failure of the caller's body sink.
struct SinkFailure {
    std::exception_ptr failure;
};

// Writes the body's pieces, held to the length it announced. Its last byte is held back until
// its writer has returned having given exactly that length, so that the server never has a whole
// request from a writer that gives more or fewer (a refused body leaves it a byte short, and the
// connection closes). A connection that takes no more (the server answered early and closed, or
// the watch shut it) ends the writing; reading the answer then fails as the write did. Answers
// whether the whole body went out.
bool send_body(std::ostream& out, const HttpRequestBody& body, const std::string& where) {
    struct Unsendable {};
    const auto wrong_length = [&] {
        return HttpClientError(Kind::BadRequest, where + ": the request body did not give the " +
                                                     std::to_string(body.length) + " bytes it announced");
    };
    const auto send = [&out](std::string_view bytes) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw Unsendable{};
    };
    std::uint64_t given = 0;
    char last = 0;
    try {
        if (body.write) {
            body.write([&](std::string_view piece) {
                if (piece.size() > body.length - given) throw wrong_length();
                given += piece.size();
                if (given == body.length && !piece.empty()) {
                    last = piece.back();
                    piece.remove_suffix(1);
                }
                send(piece);
            });
        }
        if (given != body.length) throw wrong_length();
        if (body.length > 0) send(std::string_view(&last, 1));
    } catch (const Unsendable&) {
        return false;
    }
    return true;
}

HttpResponse exchange(const Poco::URI& uri, const std::string& where, Poco::Net::HTTPRequest& request,
                      const HttpRequestBody& body, bool sends_body, const HttpOptions& options, RequestWatch& watch) {
    std::chrono::milliseconds connect_timeout = options.connect_timeout;
    if (options.total_timeout.count() > 0) {
        connect_timeout = std::min(connect_timeout, options.total_timeout);
    }
    // The verifying context is made by the first HTTPS request, whether the server answers or not.
    const Poco::Net::Context::Ptr tls = uri.getScheme() == "https" ? client_tls_context() : nullptr;
    const Poco::Net::SocketAddress address(uri.getHost(), uri.getPort());
    Poco::Net::StreamSocket plain;
    plain.connect(address, to_timespan(connect_timeout));
    plain.setNoDelay(true);
    plain.setReceiveTimeout(to_timespan(options.read_timeout));
    plain.setSendTimeout(to_timespan(options.read_timeout));
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    watch.watch_socket(plain.impl()->sockfd());
    const SocketRelease release(watch);
    // A plain session over the connection (TLS or not), connected and verified here, which the
    // watch knows; the session reads it through `answer_socket`, which tells a body cut short and
    // resets the connection when it is closed before the exchange was answered.
    AnswerSocketImpl* answer_socket = nullptr;
    if (tls) {
        const Poco::Net::SecureStreamSocket secure = Poco::Net::SecureStreamSocket::attach(plain, uri.getHost(), tls);
        answer_socket = new AnswerSocketImpl(secure, plain);
    } else {
        answer_socket = new AnswerSocketImpl(plain, plain);
    }
    session = std::make_unique<Poco::Net::HTTPClientSession>(Poco::Net::StreamSocket(answer_socket));
    const ConnectionEnd end(*answer_socket);
    session->setTimeout(to_timespan(connect_timeout), to_timespan(options.read_timeout),
                        to_timespan(options.read_timeout));
    request.setHost(uri.getHost(), uri.getPort());

    std::ostream& out = session->sendRequest(request);
    bool sent_whole = !sends_body || send_body(out, body, where);
    out.flush();
    sent_whole = sent_whole && out.good();  // the stream is gone once the answer is asked for

    Poco::Net::HTTPResponse response;
    std::istream& in = session->receiveResponse(response);
    in.exceptions(std::ios::badbit);  // a failed read throws instead of ending the body quietly
    HttpResponse result;
    result.status = static_cast<int>(response.getStatus());
    for (const auto& [name, value] : response) result.headers.emplace_back(name, value);
    const std::size_t cap = options.max_body_bytes;
    const bool announced = response.hasContentLength() && !response.getChunkedTransferEncoding();
    if (cap > 0 && announced && static_cast<std::uint64_t>(response.getContentLength64()) > cap)
        throw_too_large(where, cap);
    std::function<void(std::string_view)> sink;
    if (options.body_sink && result.status == 200) {
        sink = [&options](std::string_view piece) {
            try {
                options.body_sink(piece);
            } catch (...) {
                throw SinkFailure{std::current_exception()};
            }
        };
    }
    const std::size_t received = read_body(in, cap, where, result.body, sink ? &sink : nullptr);
    if (announced && static_cast<Poco::Int64>(received) < response.getContentLength64())
        throw HttpClientError(Kind::Protocol, where + ": the answer ended before its announced length");
    // A chunked body ends with its last, empty chunk; the connection closing first cuts it short.
    if (response.getChunkedTransferEncoding() && answer_socket->reached_end())
        throw HttpClientError(Kind::Protocol, where + ": the answer ended before its last chunk");
    // An answer that came before the body went out whole (the server refused it early) leaves the
    // rest of the body given up too.
    if (sent_whole) answer_socket->answered();
    return result;
}

// The failure of a request whose watch fired: the real reason, whatever the socket reported.
HttpClientError watch_failure(RequestWatch::Fired fired, const std::string& where) {
    if (fired == RequestWatch::Fired::deadline) return HttpClientError(Kind::Timeout, where + ": timed out");
    return HttpClientError(Kind::Cancelled, where + ": abandoned, the caller stopped waiting");
}

// The path and query as the URL writes them, so that an encoded "/", "&" or "?" in a path segment
// stays encoded (the parsed URI decodes the path); the parsed form when the URL's path holds
// characters that must be encoded first.
std::string request_target(const std::string& url, const Poco::URI& uri) {
    const std::size_t authority = url.find("://");
    const std::size_t path_start =
        authority == std::string::npos ? std::string::npos : url.find_first_of("/?#", authority + 3);
    std::string path =
        path_start == std::string::npos ? "" : url.substr(path_start, url.find_first_of("?#", path_start) - path_start);
    const bool sendable = std::all_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f;
    });
    if (!sendable) {
        return uri.getPathAndQuery().empty() ? "/" : uri.getPathAndQuery();
    }
    if (path.empty()) path = "/";
    return uri.getRawQuery().empty() ? path : path + "?" + uri.getRawQuery();
}

}  // namespace

HttpResponse http_request(std::string_view method, const std::string& url, const std::string& body,
                          std::string_view content_type, const HttpOptions& options) {
    const HttpRequestBody whole{body.size(), [&body](const std::function<void(std::string_view)>& put) {
                                    if (!body.empty()) put(body);
                                }};
    return http_request(method, url, whole, content_type, options);
}

HttpResponse http_request(std::string_view method, const std::string& url, const HttpRequestBody& body,
                          std::string_view content_type, const HttpOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    Poco::URI uri;
    try {
        uri = Poco::URI(url);
    } catch (const Poco::Exception&) {
        throw HttpClientError(Kind::BadUrl, "invalid URL");
    }
    // Named in messages: no query, no user information.
    const std::string where = std::string(method) + " " + uri.getScheme() + "://" + uri.getHost() + ":" +
                              std::to_string(uri.getPort()) + uri.getPath();
    const bool https = uri.getScheme() == "https";
    if ((!https && uri.getScheme() != "http") || uri.getHost().empty())
        throw HttpClientError(Kind::BadUrl,
                              "unsupported URL for " + std::string(method) + ": only http:// and https:// with a host");

    Poco::Net::HTTPRequest request(std::string(method), request_target(url, uri), Poco::Net::HTTPMessage::HTTP_1_1);
    request.setKeepAlive(false);
    for (const auto& [name, value] : options.headers) {
        if (name.empty() || !sendable_header_text(name) || !sendable_header_text(value))
            throw HttpClientError(Kind::BadRequest, where + ": header " + (sendable_header_text(name) ? name : "?") +
                                                        " holds characters that cannot be sent");
        request.set(name, value);
    }
    if (!options.bearer_key.empty()) {
        if (!sendable_header_text(options.bearer_key))
            throw HttpClientError(Kind::BadRequest, where + ": the bearer key holds characters that cannot be sent");
        request.set("Authorization", "Bearer " + options.bearer_key);
    }
    const bool sends_body = body.length > 0 || method == "POST" || method == "PUT" || method == "PATCH";
    if (sends_body) {
        if (!content_type.empty()) request.setContentType(std::string(content_type));
        request.setContentLength64(static_cast<Poco::Int64>(body.length));
    }

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (options.total_timeout.count() > 0) deadline = started + options.total_timeout;
    RequestWatch watch(deadline, options.cancelled);
    try {
        HttpResponse response = exchange(uri, where, request, body, sends_body, options, watch);
        // A shut socket may look like a body that ended: the answer cannot be trusted then.
        if (watch.fired() != RequestWatch::Fired::no) throw watch_failure(watch.fired(), where);
        return response;
    } catch (const SinkFailure& failure) {
        std::rethrow_exception(failure.failure);
    } catch (const HttpClientError& e) {
        if (watch.fired() != RequestWatch::Fired::no && e.kind() != Kind::TooLarge)
            throw watch_failure(watch.fired(), where);
        throw;
    } catch (...) {
        if (watch.fired() != RequestWatch::Fired::no) throw watch_failure(watch.fired(), where);
        try {
            throw;
        } catch (const Poco::Net::SSLException& e) {
            throw HttpClientError(Kind::Tls, where + ": TLS failure: " + e.displayText());
        } catch (const Poco::TimeoutException&) {
            throw HttpClientError(Kind::Timeout, where + ": timed out");
        } catch (const Poco::Net::ConnectionRefusedException&) {
            throw HttpClientError(Kind::Connect, where + ": connection refused");
        } catch (const Poco::Net::DNSException& e) {
            throw HttpClientError(Kind::Connect, where + ": host not found: " + e.displayText());
        } catch (const Poco::Net::MessageException& e) {
            throw HttpClientError(Kind::Protocol, where + ": malformed answer: " + e.displayText());
        } catch (const Poco::Net::NoMessageException&) {
            throw HttpClientError(Kind::Protocol, where + ": the server closed the connection without an answer");
        } catch (const Poco::Net::NetException& e) {
            throw HttpClientError(Kind::Connect, where + ": network failure: " + e.displayText());
        } catch (const Poco::IOException& e) {
            // The connection blocks: only a write that waited past the read time-out stops short.
            if (e.code() == EWOULDBLOCK || e.code() == EAGAIN)
                throw HttpClientError(Kind::Timeout, where + ": timed out");
            throw HttpClientError(Kind::Protocol, where + ": " + e.displayText());
        } catch (const Poco::Exception& e) {
            throw HttpClientError(Kind::Protocol, where + ": " + e.displayText());
        } catch (const std::ios_base::failure& e) {
            throw HttpClientError(Kind::Protocol, where + ": read failure: " + e.what());
        }
    }
}

}  // namespace irvo
