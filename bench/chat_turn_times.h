#pragma once

// One chat turn posted to "/api/chat/stream" over loopback, as a client sees it: the times to the
// first byte of the answer's body and to the end of its stream.

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "common/json/json.h"

namespace irvo::bench {

inline double turn_ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct TurnTimes {
    double first_byte = -1, end = -1;  // ms from the POST; end -1: the turn failed
    std::string answer_start;          // the answer's first bytes, to show a failure
};

// One chat request on a fresh connection: the times to the first byte of the answer's body and
// to the end of its stream.
inline TurnTimes chat_turn(int port, std::int64_t conversation, const std::string& message) {
    const std::string body = irvo::dumps_compact(irvo::Json{{"message", message}, {"conversation_id", conversation}});
    const auto started = std::chrono::steady_clock::now();
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    socket.setReceiveTimeout(Poco::Timespan(3600, 0));
    const std::string text =
        "POST /api/chat/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    socket.sendBytes(text.data(), static_cast<int>(text.size()));
    TurnTimes times;
    std::string received;
    char buffer[65536];
    for (int got; (got = socket.receiveBytes(buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(got));
        const std::size_t head_end = received.find("\r\n\r\n");
        if (times.first_byte < 0 && head_end != std::string::npos && received.size() > head_end + 4) {
            times.first_byte = turn_ms(std::chrono::steady_clock::now() - started);
        }
    }
    if (received.compare(0, 12, "HTTP/1.1 200") == 0 && received.find("\"done\": true") != std::string::npos) {
        times.end = turn_ms(std::chrono::steady_clock::now() - started);
    }
    times.answer_start = received.substr(0, 600);
    return times;
}

}  // namespace irvo::bench
