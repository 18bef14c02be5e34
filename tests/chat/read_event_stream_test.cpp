#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tarvel/chat/chat.h"

namespace irvo::chat {
namespace {

TEST(ReadEventStream, KeepsTheDeltasAndTheLastSideValues) {
    const std::vector<std::pair<std::string, Json>> cases = {
        {"event: message\ndata: {\"delta\": \"tid\"}\n\nevent: status\ndata: {\"text\": \"x\"}\n\n"
         "event: ping\ndata: {}\n\nevent: message\ndata: {\"delta\": \"es\"}\n\n"
         "event: message\ndata: {\"done\": true}\n\nevent: done\ndata: {}\n\n",
         Json{{"reply", "tides"}}},
        {"event: citations\ndata: []\n\nevent: message\ndata: {\"delta\": \"a\"}\n\n", Json{{"reply", "a"}}},
        {"event: file\ndata: {\"files\": [1]}\n\nevent: file\ndata: {\"files\": [2]}\n\n"
         "event: citations\ndata: [\"c\"]\n\nevent: title\ndata: \"T\"\n\n",
         Json{{"reply", ""}, {"title", "T"}, {"citations", {"c"}}, {"files", {{"files", {2}}}}}},
        // A block without an event line reads as a message; the error block adds no text.
        {"data: {\"delta\": \"x\"}\n\ndata: {\"error\": \"boom\"}\n\n", Json{{"reply", "x"}}},
        // "data:" without its blank, blank blocks and text that is no JSON are passed over.
        {"event: message\ndata:{\"delta\": \"no\"}\n\n  \n\nevent: message\ndata: {nope\n\n", Json{{"reply", ""}}},
        // Several data lines are joined without a separator; a later event line wins.
        {"event: status\nevent:  message \ndata: {\"delta\":\ndata:  \"ok\"}\n\n", Json{{"reply", "ok"}}},
        // Extra line feeds between events, and a last event without its blank line, lose nothing.
        {"event: message\ndata: {\"delta\": \"a\"}\n\n\n\nevent: title\n\ndata: {\"delta\": \"b\"}\n\n"
         "event: message\ndata: {\"delta\": \"c\"}",
         Json{{"reply", "abc"}}},
    };
    for (const auto& [stream, data] : cases) {
        EXPECT_EQ(reply_data(read_event_stream(stream)), data) << stream;
    }
    EXPECT_THROW(read_event_stream("event: message\ndata: [1]\n\n"), std::runtime_error);
    EXPECT_THROW(read_event_stream("event: message\ndata: {\"delta\": 5}\n\n"), std::runtime_error);
}

TEST(ChatIntake, ModeTags) {
    const std::vector<std::tuple<std::string, std::string, std::string>> modes = {
        {"video", "legal", "video"}, {"code", "code", "max"},     {"max", "code", "max"},
        {"max", "general", "fast"},  {"code", "general", "fast"}, {"deep", "general", "heavy"},
        {"full", "code", "heavy"},   {"mini", "general", "fast"}, {"", "general", "fast"},
        {"7", "general", "fast"},
    };
    for (const auto& [mode, pack, tag] : modes) EXPECT_EQ(derive_mode_tag(mode, pack), tag) << mode << " " << pack;
}

}  // namespace
}  // namespace irvo::chat
