#include <gtest/gtest.h>

#include <malloc.h>

#include <ctime>
#include <algorithm>
#include <iterator>
#include <optional>

#include <string>
#include <vector>

#include "common/json/json.h"
#include "tests/support/cpu_time.h"

namespace irvo {
namespace {

TEST(JsonParse, KeepsOrderTypesAndLastDuplicate) {
    const Json j = parse_json(R"( {"b": 1, "a": 1.0, "b": [true, null], "c": "\u00e9\ud83d\ude00"} )");
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(dumps_spaced(j), "{\"b\": [true, null], \"a\": 1.0, \"c\": \"\xC3\xA9\xF0\x9F\x98\x80\"}");
    EXPECT_TRUE(j["a"].is_number_float());
    EXPECT_EQ(j.size(), 3u);
}

TEST(JsonParse, RefusesBadInputWithAClearError) {
    const struct {
        std::string text;
        std::string fragment;
    } cases[] = {
        {"", "invalid JSON"},
        {"{", "invalid JSON"},
        {"{\"a\": 1} x", "invalid JSON"},
        {"[1,]", "invalid JSON"},
        {"\"\xFF\"", "UTF-8"},
        {"\"\\ud800\"", "surrogate"},
        {"\"\\udc00x\"", "surrogate"},
        {"\"\\ud800\\u0041\"", "surrogate"},
        {std::string("\"a\0b\"", 5), "invalid JSON"},
        // A NUL byte is no end of input: what follows it is trailing data.
        {std::string("{\"title\":\"ok\"}\0junk", 19), "invalid JSON"},
        {std::string("[1]\0", 4), "invalid JSON"},
        {std::string("\0", 1), "invalid JSON"},
        {"{'a': 1}", "invalid JSON"},
    };
    for (const auto& c : cases) {
        try {
            parse_json(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const JsonParseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
        EXPECT_EQ(try_parse_json(c.text), std::nullopt);
    }
}

TEST(JsonParse, EscapedNulIsAValidCharacter) {
    const Json j = parse_json(R"(["a\u0000b"])");
    EXPECT_EQ(j[0].get<std::string>(), std::string("a\0b", 3));
    EXPECT_EQ(dumps_ascii(j), R"(["a\u0000b"])");
}

TEST(JsonParse, DeepNestingIsRefusedNotACrash) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(parse_json(deep), JsonParseError);
    const std::string fine = std::string(500, '[') + std::string(500, ']');
    EXPECT_NO_THROW(parse_json(fine));
    // Brackets inside strings do not count.
    EXPECT_NO_THROW(parse_json("\"" + std::string(5000, '[') + "\""));
}

// Large documents of each kind parse whole, in work that grows with their size: an array of a
// megabyte of strings, and an object whose new keys used to be compared with every key before
// them (400,000 keys took minutes). One document's time alone hides a pass over every pair of
// elements on a fast machine, so each also parses n and 16n elements: linear work costs about the
// same per element on both, work over every pair sixteen times as much on the larger. The bound
// leaves a margin of ten over linear.
std::string array_of_strings(std::size_t elements) {
    std::string text = "[";
    for (std::size_t i = 0; i < elements; ++i) text += (i ? ",\"x\xC3\xA9y\"" : "\"x\xC3\xA9y\"");
    return text + "]";
}

std::string object_of_numbers(std::size_t keys) {
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i) text += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Two keys again at the end: each keeps its first place and takes the last value.
    return text + R"("key7":"last","key0":"again"})";
}

TEST(JsonParse, LargeDocumentsParseWholeInLinearTime) {
    const struct {
        const char* name;
        std::string (*document)(std::size_t elements);
        std::size_t elements;  // of the document checked whole
        std::size_t guarded;   // n of the growth guard
        void (*check)(const std::string& text, const Json& value);
    } cases[] = {
        {"array", array_of_strings, 100000, 2000,
         [](const std::string& text, const Json& value) {
             EXPECT_EQ(value.size(), 100000u);
             EXPECT_EQ(dumps_spaced(value).size(), text.size() + 99999);
         }},
        {"object", object_of_numbers, 400000, 2000,
         [](const std::string&, const Json& value) {
             ASSERT_EQ(value.size(), 400000u);
             EXPECT_EQ(value.begin().key(), "key0");
             EXPECT_EQ(value["key0"], "again");
             EXPECT_EQ(std::next(value.begin(), 7).key(), "key7");
             EXPECT_EQ(value["key7"], "last");
             EXPECT_EQ(value["key399999"], 399999);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.document(c.elements);
        const std::clock_t start = std::clock();
        const Json value = parse_json(text);
        const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        EXPECT_LT(seconds, 5.0);  // well under a second when linear
        c.check(text, value);

        volatile std::size_t sink = 0;
        const test::Growth growth = test::growth_between(
            c.document, [&](const std::string& document) { sink = parse_json(document).size(); }, c.guarded,
            64 * c.guarded, 5);
        EXPECT_LT(growth.per_unit_ratio, 10.0) << growth;
    }
}

TEST(JsonParse, LongStringsReadAsTheParserReadsThem) {
    // Long string literals are decoded ahead of the parser; the values and the errors (message
    // and position) must be the parser's own.
    const std::string run(5000, 'a');
    const std::string mixed = run + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + run;
    const std::vector<std::string> texts = {
        "\"" + run + "\"",
        "  {\"message\": \"" + mixed + "\", \"n\": [1, 2.5, \"" + run + "\"]}  ",
        "{\"" + run + "\": 1, \"b\": \"" + run + "\\n\\t\\\"\\\\\\/\\b\\f\\r\\u00e9\\u0000\\ud83d\\ude00x\"}",
        "[\"" + run + "\\\\\", \"" + run + "\\\\\\\"\\\\\"]",  // quotes after runs of backslashes
        "{\"k\": \"" + run + "\", \"k\": \"" + run + "b\"}",   // a repeated key keeps the last value
        "[\"" + run + "\", \"short\", \"\", \"" + run + "\\u00E9\"]",
        // Refused by the parser: the error must stand as it does for the whole text.
        "\"" + run + "\x01\"",
        "\"" + run + "\xFF\"",
        "\"" + run + "\xED\xA0\x80\"",  // an encoded surrogate
        "\"" + run + "\xC3\"",
        "\"" + run + "\\x\"",
        "\"" + run + "\\ud800\"",
        "\"" + run + "\\udc00\"",
        "\"" + run + "\\ud800\\u0041\"",
        "\"" + run + "\\u12G4\"",
        "\"" + run + "\\",
        "\"" + run,
        "[\"" + run + "\",]",
        "[\"" + run + "\"] x",
        "{\"" + run + "\" 1}",
        "[1\"" + run + "\"]",
        "[tr\"" + run + "\"]",
        "[\"" + run + "\"\"" + run + "\"]",
    };
    for (const std::string& text : texts) {
        const std::string shown =
            text.substr(0, 20) + "..." + text.substr(text.size() - std::min<std::size_t>(text.size(), 30));
        std::optional<Json> expected;
        std::size_t expected_at = 0;
        try {
            expected = Json::parse(text);
        } catch (const Json::parse_error& e) {
            expected_at = e.byte;
        }
        try {
            const Json value = parse_json(text);
            ASSERT_TRUE(expected.has_value()) << "accepted: " << shown;
            if (text.find("\"k\"") == std::string::npos) {
                EXPECT_EQ(value, *expected) << shown;
            } else {
                EXPECT_EQ(value.size(), 1u);
                EXPECT_EQ(value["k"], run + "b");
            }
        } catch (const JsonParseError& e) {
            EXPECT_FALSE(expected.has_value()) << "refused: " << shown << ": " << e.what();
            EXPECT_EQ(e.position(), expected_at) << shown << ": " << e.what();
        }
    }
}

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(JsonParse, ParsedSizeEstimateIsAboveTheRealOneAndClose) {
    struct Shape {
        const char* name;
        std::string item;
        bool keyed;
    };
    const std::vector<Shape> shapes = {
        {"numbers", "1", false},
        {"long numbers", "123456789.25", false},
        {"empty texts", "\"\"", false},
        {"texts", "\"abcdefghijklmnopqrstuvwxyz\"", false},
        {"empty lists", "[]", false},
        {"empty objects", "{}", false},
        {"records", R"({"role":"user","content":"hi"})", false},
        {"members", "true", true},
        {"one long text", "\"" + std::string(1 << 20, 'a') + "\"", false},
    };
    for (const Shape& shape : shapes) {
        std::string text = shape.keyed ? "{" : "[";
        for (int i = 0; text.size() < (1U << 20); ++i) {
            text +=
                (i == 0 ? "" : ",") + (shape.keyed ? "\"key" + std::to_string(i) + "\":" : std::string()) + shape.item;
        }
        text += shape.keyed ? "}" : "]";
        const std::size_t before = heap_in_use();
        const Json value = parse_json(text);
        const std::size_t taken = heap_in_use() - before;
        const std::size_t estimate = parsed_json_bytes(text);
        EXPECT_GE(estimate, taken) << shape.name;
        EXPECT_LE(estimate, 3 * taken) << shape.name;
    }
}

}  // namespace
}  // namespace irvo
