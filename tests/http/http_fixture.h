/*
 * Runs a server on the loopback address for a test and sends it requests in two ways. call and
 * post_form go through a Poco client session, which writes well-formed requests and parses the
 * answer; raw_exchange and raw send the given bytes untouched over a plain socket and read until
 * the server closes. All but raw_exchange hand back a Reply. Served starts a server and forwards
 * to these functions with its own port. Each exchange runs inside naming_timeout with the same
 * limit that its socket uses.
 */
#pragma once

#include <gtest/gtest.h>

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/http/ascii.h"
#include "common/http/http.h"
#include "tests/support/named_timeout.h"
#include "tests/support/temp_folder.h"

namespace irvo::http_test {

using Json = nlohmann::ordered_json;

// The status stays 0 when raw gets too short an answer to hold one. A header sent more than once
// keeps only its last value, as the map is overwritten in order. Lookups expect names already in
// lower case.
struct Reply {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names

    // Parses afresh at each call and throws when the body is not JSON, an empty body included.
    Json json() const { return Json::parse(body); }
    std::string header(const std::string& lower_name) const {
        const auto found = headers.find(lower_name);
        // A missing header and one with an empty value both give ""; has_header tells them apart.
        return found == headers.end() ? "" : found->second;
    }
    bool has_header(const std::string& lower_name) const { return headers.contains(lower_name); }
};

// One request to the server on 127.0.0.1:port through a client session.
inline Reply call(int port, const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& content_type = "application/json",
                  const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    // Generous: a body of many MiB is read, parsed and checked before its answer starts, and the
    // machine may be busy.
    constexpr std::chrono::seconds LIMIT{60};
    return irvo::test::naming_timeout(
        "the answer to " + method + " " + path + " (" + std::to_string(body.size()) + " bytes of body) on port " +
            std::to_string(port),
        LIMIT, [&] {
            Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
            // The timeout bounds each wait on the socket, not the call as a whole, so a slow
            // answer that keeps coming may take longer.
            session.setTimeout(Poco::Timespan(LIMIT.count(), 0));
            Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
            for (const auto& [name, value] : headers) {
                request.set(name, value);
            }
            // With an empty body, content_type is ignored and no length is set. Otherwise
            // setContentType replaces any Content-Type given in headers, since it runs after them.
            if (!body.empty()) {
                request.setContentType(content_type);
                request.setContentLength(static_cast<std::streamsize>(body.size()));
                session.sendRequest(request) << body;
            } else {
                session.sendRequest(request);
            }
            Poco::Net::HTTPResponse response;
            // The stream belongs to the session, so the body must be copied out before this lambda
            // returns and destroys it.
            std::istream& in = session.receiveResponse(response);
            Reply reply;
            reply.status = response.getStatus();
            Poco::StreamCopier::copyToString(in, reply.body);
            for (const auto& [name, value] : response) {
                reply.headers[ascii_lower(name)] = value;
            }
            return reply;
        });
}

// Posts a form (multipart or not) to the server on 127.0.0.1:port.
inline Reply post_form(int port, const std::string& path, Poco::Net::HTMLForm& form) {
    constexpr std::chrono::seconds LIMIT{30};
    return irvo::test::naming_timeout(
        "the answer to the form posted to " + path + " on port " + std::to_string(port), LIMIT, [&] {
            Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
            session.setTimeout(Poco::Timespan(LIMIT.count(), 0));
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path, Poco::Net::HTTPMessage::HTTP_1_1);
            // This must come before sendRequest: it sets the headers that describe the form,
            // including the boundary that write then puts between the parts of a multipart one.
            form.prepareSubmit(request);
            form.write(session.sendRequest(request));
            Poco::Net::HTTPResponse response;
            std::istream& in = session.receiveResponse(response);
            // Only the status and body are filled in; the headers of a form's reply stay empty.
            Reply reply;
            reply.status = response.getStatus();
            Poco::StreamCopier::copyToString(in, reply.body);
            return reply;
        });
}

// Sends `text` as it is to 127.0.0.1:port and answers all the server sent until it closed the
// connection (a receive time-out fails the call).
inline std::string raw_exchange(int port, const std::string& text) {
    constexpr std::chrono::seconds LIMIT{10};
    return irvo::test::naming_timeout(
        "the rest of the answer to \"" + irvo::test::first_line(text) + "\" (" + std::to_string(text.size()) +
            " bytes sent) on port " + std::to_string(port) + ", or its end",
        LIMIT, [&] {
            Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
            // Ten seconds of silence on an open connection makes receiveBytes throw, so text that
            // leaves the connection alive fails here instead of returning what came.
            socket.setReceiveTimeout(Poco::Timespan(LIMIT.count(), 0));
            socket.sendBytes(text.data(), static_cast<int>(text.size()));
            std::string answer;
            char buffer[4096];
            // receiveBytes gives 0 once the server has closed its side, which ends the loop.
            for (int got; (got = socket.receiveBytes(buffer, sizeof buffer)) > 0;) {
                answer.append(buffer, static_cast<std::size_t>(got));
            }
            return answer;
        });
}

// Sends `text` as it is to 127.0.0.1:port and reads until the server closes the connection.
inline Reply raw(int port, const std::string& text) {
    const std::string answer = raw_exchange(port, text);
    Reply reply;
    // "HTTP/1.1 200" is 12 characters with the code at positions 9 to 11; the check also keeps
    // substr from starting past the end of a short or empty answer.
    if (answer.size() > 12) {
        reply.status = std::atoi(answer.substr(9, 3).c_str());
    }
    const std::size_t head_end = answer.find("\r\n\r\n");
    // Without a blank line head_end is npos, so the whole answer is read as the head and the body
    // is left empty.
    std::istringstream head(answer.substr(0, head_end));
    std::string line;
    // Drops the status line, which is not a header.
    std::getline(head, line);
    while (std::getline(head, line)) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // getline splits at the line feed only, so each header line but the last still ends in
            // a carriage return; the last lost its own when the head was cut at the blank line.
            if (!value.empty() && value.back() == '\r') {
                value.pop_back();
            }
            reply.headers[ascii_lower(line.substr(0, colon))] = value;
        }
    }
    // Taken as it came: the framing of a chunked body stays in it, and so does any further answer
    // on the same connection.
    reply.body = head_end == std::string::npos ? "" : answer.substr(head_end + 4);
    return reply;
}

// Serves an application on 127.0.0.1 at a free port for one test.
class Served {
public:
    // Port 0 lets the system pick a free port, so tests running side by side do not collide;
    // port() gives the real one.
    explicit Served(const Application& app, ServerOptions options = {}) : server_(app, "127.0.0.1", 0, options) {
        server_.start();
    }

    int port() const { return server_.port(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port()); }

    Reply call(const std::string& method, const std::string& path, const std::string& body = "",
               const std::string& content_type = "application/json",
               const std::vector<std::pair<std::string, std::string>>& headers = {}) const {
        // The qualified name is needed because the member call hides the free function inside this
        // class.
        return http_test::call(port(), method, path, body, content_type, headers);
    }

    // Sends `text` as it is and reads until the server closes the connection.
    Reply raw(const std::string& text) const { return http_test::raw(port(), text); }

    // A GET (or another method) written by hand, for targets and headers a client would not send.
    Reply raw_request(const std::string& method, const std::string& target, const std::string& extra_headers = "",
                      bool with_host = true) const {
        // extra_headers must end each line with CR LF, as the Connection line is joined straight
        // on. That line is what makes the server close, which raw waits for. Pass with_host as
        // false to leave Host out or to give one's own in extra_headers.
        std::string text = method + " " + target + " HTTP/1.1\r\n";
        if (with_host) {
            text += "Host: " + host() + "\r\n";
        }
        return raw(text + extra_headers + "Connection: close\r\n\r\n");
    }

private:
    HttpServer server_;
};

}  // namespace irvo::http_test
