// Request memory: how much the HTTP server's peak memory grows while it takes one large request
// body, per body shape. Each shape is sent to a fresh server in a child process, whose peak
// resident size (VmHWM) is read before and after the request.
//
//   request_memory_bench [--mib <body size in MiB, default 99>]
//
// Two routes, as the back end declares them: "/record" takes a plain JSON record (the default
// cap) and "/message" a body that carries attachments (the application's limit, 100 MiB).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "common/http/http.h"
#include "common/json/json.h"
#include "bench/serve_in_child.h"

namespace {

using irvo::Json;

// Peak resident size of a process, in bytes.
long long peak_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::atoll(line.c_str() + 6) * 1024;
        }
    }
    return -1;
}

// Serves the two routes in a child process; answers its pid and port.
std::pair<pid_t, int> start_server() {
    return irvo::bench::serve_in_child([](irvo::Application& app) {
        app.set_body_limits(irvo::BodyLimits{100ULL * 1024 * 1024});
        app.add_route("POST", "/record", {irvo::json_body_param()}, [](irvo::Request& r) -> irvo::Response {
            return Json{{"keys", r.body().size()}};
        });
        app.add_route("POST", "/message", {irvo::json_body_param(irvo::kApplicationBodyLimit)},
                      [](irvo::Request& r) -> irvo::Response {
                          return Json{{"keys", r.body().size()}};
                      });
    });
}

// Sends one request as a careful client does (waiting for "100 Continue" before the body);
// answers the status line and the size of the whole answer.
std::pair<std::string, std::size_t> send(int port, const std::string& path, const std::string& type,
                                         const std::string& body) {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    socket.setReceiveTimeout(Poco::Timespan(600, 0));
    const std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n";
    socket.sendBytes(head.data(), static_cast<int>(head.size()));
    std::string answer;
    char buffer[65536];
    int got = socket.receiveBytes(buffer, sizeof buffer);
    answer.assign(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (answer.starts_with("HTTP/1.1 100")) {
        answer.clear();
        for (std::size_t sent = 0; sent < body.size();) {
            sent += static_cast<std::size_t>(socket.sendBytes(
                body.data() + sent, static_cast<int>(std::min<std::size_t>(body.size() - sent, 1 << 20))));
        }
    }
    while ((got = socket.receiveBytes(buffer, sizeof buffer)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return {answer.substr(0, answer.find("\r\n")), answer.size()};
}

// A JSON text of at most `bytes` bytes: `open`, then `item` repeated with commas, then `close`.
std::string repeated(std::size_t bytes, const std::string& open, const std::string& item, const std::string& close) {
    std::string text = open;
    text.reserve(bytes);
    while (text.size() + 2 * (item.size() + 1) + close.size() <= bytes) {
        text += item;
        text += ',';
    }
    text += item + close;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = 99;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--mib") {
            mib = static_cast<std::size_t>(std::atoll(argv[i + 1]));
        }
    }
    const std::size_t bytes = mib * 1024 * 1024;
    ::signal(SIGPIPE, SIG_IGN);

    struct Shape {
        std::string name;
        std::string path;
        std::string type;
        std::function<std::string()> body;
    };
    const std::vector<Shape> shapes = {
        {"one long text (an attachment)", "/message", "application/json",
         [&] {
             return R"({"content":"hi","attachments":[{"name":"a.bin","data_url":"data:;base64,)" +
                    std::string(bytes - 80, 'A') + R"("}]})";
         }},
        {"list of small numbers", "/message", "application/json",
         [&] { return repeated(bytes, R"({"items":[)", "1", "]}"); }},
        {"list of empty texts", "/message", "application/json",
         [&] { return repeated(bytes, R"({"items":[)", R"("")", "]}"); }},
        {"list of records", "/message", "application/json",
         [&] { return repeated(bytes, R"({"items":[)", R"({"role":"user","content":"hi"})", "]}"); }},
        {"text/plain where an object belongs", "/message", "text/plain", [&] { return std::string(bytes, 'x'); }},
        {"any body on a plain record route", "/record", "application/json",
         [&] { return repeated(bytes, R"({"items":[)", "1", "]}"); }},
        {"1 MiB list of records on a record route", "/record", "application/json",
         [&] { return repeated(1024 * 1024, R"({"items":[)", R"({"role":"user","content":"hi"})", "]}"); }},
        {"1 MiB list of small numbers on a record route", "/record", "application/json",
         [&] { return repeated(1024 * 1024, R"({"items":[)", "1", "]}"); }},
        {"1 MiB list of empty texts on a record route", "/record", "application/json",
         [&] { return repeated(1024 * 1024, R"({"items":[)", R"("")", "]}"); }},
    };
    std::printf("%-44s %10s  %-34s %12s %12s %8s\n", "body", "MiB", "answer", "answer B", "peak +MiB", "x body");
    for (const Shape& shape : shapes) {
        const std::string body = shape.body();
        const auto [pid, port] = start_server();
        const long long before = peak_bytes(pid);
        const auto [status, answer_size] = send(port, shape.path, shape.type, body);
        const long long after = peak_bytes(pid);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        const double grown = static_cast<double>(after - before) / (1024.0 * 1024.0);
        const double size = static_cast<double>(body.size()) / (1024.0 * 1024.0);
        std::printf("%-44s %10.1f  %-34s %12zu %12.1f %8.2f\n", shape.name.c_str(), size, status.c_str(), answer_size,
                    grown, grown / size);
    }
    return 0;
}
