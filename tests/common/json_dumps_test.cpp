/*
 * Compares the JSON writers' output with exact expected texts, so a changed space, escape or
 * exponent fails a test. One sample value passes through the ASCII, spaced and compact forms,
 * which shows where they differ. The later tests cover indentation, numbers, malformed UTF-8 and
 * key order. The last one hands long values to write_dumps and checks that its joined pieces equal
 * what dumps returns for the same options.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/json/json.h"

namespace irvo {
namespace {

// The string packs one character of each awkward kind: two-, four- and three-byte UTF-8, DEL and a
// control character. The float 1.0 beside the integer 1 shows that a whole float keeps its ".0",
// and the empty containers that they get no inner space.
Json sample() {
    Json j = Json::object();
    j["a"] = Json::array({1, 1.0, "\xC3\xA9\xF0\x9F\x98\x80\x7f\x1f\xE2\x80\xA8", nullptr, true, Json::object()});
    j["b"] = Json::object({{"c", Json::array()}});
    return j;
}

// The four-byte character becomes a surrogate pair, and DEL is escaped too, though it is ASCII.
TEST(JsonDumps, AsciiFormIsPythonDefault) {
    // json.dumps(value)
    EXPECT_EQ(dumps_ascii(sample()),
              R"({"a": [1, 1.0, "\u00e9\ud83d\ude00\u007f\u001f\u2028", null, true, {}], "b": {"c": []}})");
}

// Only the control character is still escaped here; DEL and U+2028 go out as raw bytes.
TEST(JsonDumps, SpacedFormKeepsNonAscii) {
    // json.dumps(value, ensure_ascii=False)
    EXPECT_EQ(dumps_spaced(sample()),
              "{\"a\": [1, 1.0, \"\xC3\xA9\xF0\x9F\x98\x80\x7f\\u001f\xE2\x80\xA8\", null, true, "
              "{}], \"b\": {\"c\": []}}");
}

TEST(JsonDumps, CompactFormForHttpAnswers) {
    EXPECT_EQ(dumps_compact(sample()),
              "{\"a\":[1,1.0,\"\xC3\xA9\xF0\x9F\x98\x80\x7f\\u001f\xE2\x80\xA8\",null,true,{}],"
              "\"b\":{\"c\":[]}}");
    // JSON has no NaN, so this form throws, while dumps_ascii writes the word NaN as Python does.
    EXPECT_THROW(dumps_compact(Json(std::nan(""))), JsonWriteError);
}

TEST(JsonDumps, Indent2Form) {
    Json j = Json::object();
    j["a"] = Json::array({1, Json::object({{"x", Json::array()}})});
    j["b"] = "\xC3\xA9";
    EXPECT_EQ(dumps_indent2(j), "{\n  \"a\": [\n    1,\n    {\n      \"x\": []\n    }\n  ],\n  \"b\": \"\\u00e9\"\n}");
    // The second argument turns ASCII escaping off; the layout stays the same, with empty
    // containers kept on one line.
    EXPECT_EQ(dumps_indent2(j, false),
              "{\n  \"a\": [\n    1,\n    {\n      \"x\": []\n    }\n  ],\n  \"b\": \"\xC3\xA9\"\n}");
    EXPECT_EQ(dumps_indent2(Json::object()), "{}");
    EXPECT_EQ(dumps_indent2(Json(5)), "5");
}

TEST(JsonDumps, NumbersAndEscapes) {
    const struct {
        Json value;
        const char* text;
    } cases[] = {
        {Json(1), "1"},
        {Json(-7), "-7"},
        {Json(18446744073709551615ull), "18446744073709551615"},
        {Json(1.0), "1.0"},
        {Json(0.1), "0.1"},
        {Json(1e16), "1e+16"},
        {Json(-0.0), "-0.0"},
        {Json(1.5e-7), "1.5e-07"},
        {Json(std::numeric_limits<double>::quiet_NaN()), "NaN"},
        {Json(std::numeric_limits<double>::infinity()), "Infinity"},
        {Json(-std::numeric_limits<double>::infinity()), "-Infinity"},
        {Json("q\"b\\s/\b\f\n\r\t"), R"("q\"b\\s/\b\f\n\r\t")"},
        {Json(std::string("\0", 1)), R"("\u0000")"},
        {Json("a\xFF"
              "b"),
         R"("a\ufffdb")"},  // malformed UTF-8 is written as U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dumps_ascii(c.value), c.text);
        // Written after what a body holds already, as a cloud request body is put together.
        std::string body = "{\"messages\": ";
        // Default options must give the same text as dumps_ascii, and what the body already holds
        // must stay in front of it.
        append_dumps(body, c.value, JsonWriteOptions{});
        EXPECT_EQ(body, std::string("{\"messages\": ") + c.text);
    }
    // Numbers are rewritten from their parsed value: 1E2 is a float and comes back as 100.0, while
    // -0 without a fraction is an integer and loses its sign, unlike the -0.0 above.
    EXPECT_EQ(dumps_ascii(parse_json("[1.0, 1, 2.50, 1E2, -0]")), "[1.0, 1, 2.5, 100.0, 0]");
    EXPECT_EQ(dumps_spaced(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonDumps, KeysKeepInsertionOrderAndEscape) {
    Json j = Json::object();
    j["z"] = 1;
    j["\xC3\xA9"] = 2;
    j["a"] = 3;
    EXPECT_EQ(dumps_ascii(j), R"({"z": 1, "\u00e9": 2, "a": 3})");
    JsonWriteOptions custom;
    custom.item_separator = ";";
    custom.key_separator = "=";
    EXPECT_EQ(dumps(j, custom), R"({"z"=1;"\u00e9"=2;"a"=3})");
}

// Long texts with escapes on both sides of the piece boundaries, as a chat body's images and
// attachments are written.
TEST(JsonDumps, WrittenInPiecesTheTextIsTheSameAndNoPieceIsLarge) {
    std::string escaped;
    // The run of x grows by one each round, so the escapes fall at shifting offsets and some land
    // near a piece boundary.
    for (std::size_t i = 0; escaped.size() < 3 * kJsonPieceBytes; ++i) {
        escaped += std::string(i % 997, 'x') + "\"\xC3\xA9\n\xF0\x9F\x98\x80";
    }
    Json members = Json::object();
    for (int i = 0; i < 5000; ++i) members["member " + std::to_string(i)] = Json::array({i, 0.5, nullptr});
    const Json long_key = Json::object({{std::string(kJsonPieceBytes + 3, 'k'), "v"}});
    // The lengths sit around the limit: with its two quotes, the text of kJsonPieceBytes - 2
    // letters fills one piece exactly. The 5000 members reach the limit through many small
    // additions, and long_key crosses it inside a key.
    const Json values[] = {sample(),
                           Json(""),
                           Json(std::string(kJsonPieceBytes - 2, 'a')),
                           Json(std::string(2 * kJsonPieceBytes + 1, 'a')),
                           Json::array({Json(escaped), Json(std::string(kJsonPieceBytes, '/')), Json(escaped)}),
                           members,
                           long_key};
    JsonWriteOptions spaced;
    spaced.ensure_ascii = false;
    for (const JsonWriteOptions& options : {JsonWriteOptions{}, spaced}) {
        for (const Json& value : values) {
            std::string joined;
            std::size_t largest = 0;
            write_dumps(value, options, [&](std::string_view piece) {
                EXPECT_FALSE(piece.empty());
                joined += piece;
                largest = std::max(largest, piece.size());
            });
            EXPECT_EQ(joined, dumps(value, options));
            // A piece ends once it is full: what the last addition to it held (an escape, a
            // number, a separator) is all it may run over.
            EXPECT_LE(largest, kJsonPieceBytes + 16);
        }
    }
    // The receiver's failure ends the writing and passes on.
    int pieces = 0;
    EXPECT_THROW(write_dumps(Json(std::string(3 * kJsonPieceBytes, 'a')), JsonWriteOptions{},
                             [&](std::string_view) {
                                 ++pieces;
                                 throw std::runtime_error("connection closed");
                             }),
                 std::runtime_error);
    // The text needs several pieces, so a count of one shows that nothing was handed over after
    // the throw.
    EXPECT_EQ(pieces, 1);
}

}  // namespace
}  // namespace irvo
