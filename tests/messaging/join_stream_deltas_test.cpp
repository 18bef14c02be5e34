#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/messaging.h"

namespace irvo::messaging {
namespace {

TEST(JoinStreamDeltas, JoinsTheDeltaOfEveryDataLineHoldingAnObject) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"event: status\ndata: {\"text\": \"x\"}\n\nevent: message\ndata: {\"delta\": \"Hel\"}\n\n"
         "event: citations\ndata: [{\"url\": \"u\"}]\n\nevent: message\ndata: {\"delta\": \"lo\"}\n\n"
         "data: {\"error\": \"boom\"}\n\nevent: message\ndata: {\"done\": true}\n\nevent: done\ndata: {}\n\n",
         "Hello"},
        // Data that is no object or no JSON, "data:" without its blank and falsy deltas add nothing.
        {"data: [1]\n\ndata: \"t\"\n\ndata: null\n\ndata: {nope\n\ndata:{\"delta\": \"no\"}\n\n"
         "data: {\"delta\": \"\"}\n\ndata: {\"delta\": 0}\n\ndata: {\"delta\": null}\n\ndata: {\"delta\": \"ok\"}\n\n",
         "ok"},
        // Each data line counts on its own, whatever its event; a missing last blank line loses nothing.
        {"event: message\ndata: {\"delta\": \"a\"}\ndata: {\"delta\": \"b\"}\n\nevent: status\ndata: {\"delta\": \"c\"}\n\n\n"
         "data: {\"delta\": \"d\"}",
         "abcd"},
        // Lines ending in a carriage return still carry their JSON.
        {"event: message\r\ndata: {\"delta\": \"cr\"}\r\n\r\nevent: message\r\ndata: {\"delta\": \"lf\"}\r\n\r\n",
         "crlf"},
    };
    for (const auto& [stream, answer] : cases) EXPECT_EQ(join_stream_deltas(stream), answer) << stream;
    EXPECT_THROW(join_stream_deltas("data: {\"delta\": \"a\"}\n\ndata: {\"delta\": 5}\n\n"), std::runtime_error);
    EXPECT_THROW(join_stream_deltas("event: message\ndata: {\"delta\": [\"a\"]}\n\n"), std::runtime_error);
}

TEST(StreamFailure, IsTheFirstErrorTheStreamMarks) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"event: message\ndata: {\"delta\": \"Hi\"}\n\nevent: message\ndata: {\"done\": true}\n\n", std::nullopt},
        // The error block of a failed turn, and the end of a turn the cloud refused.
        {"event: status\ndata: {\"text\": \"x\"}\n\ndata: {\"error\": \"boom\"}\n\n", "boom"},
        {"event: message\ndata: {\"delta\": \"Cloud chat error (500): busy\"}\n\n"
         "event: message\ndata: {\"done\": true, \"error\": \"Cloud chat error (500): busy\"}\n\n",
         "Cloud chat error (500): busy"},
        {"event: done\ndata: {\"error\": {\"code\": 1}}\n\n", R"({"code": 1})"},
        // Text that merely reads like an error, and null errors, mark nothing.
        {"event: message\ndata: {\"delta\": \"error: none\"}\n\ndata: {\"error\": null}\n\n", std::nullopt},
    };
    for (const auto& [stream, failure] : cases) EXPECT_EQ(stream_failure(stream), failure) << stream;
}

}  // namespace
}  // namespace irvo::messaging
