#include <gtest/gtest.h>

#include <string>

#include "common/json/json.h"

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

TEST(JsonParse, MegabyteDocument) {
  std::string text = "[";
  for (int i = 0; i < 100000; ++i) text += (i ? ",\"x\xC3\xA9y\"" : "\"x\xC3\xA9y\"");
  text += "]";
  const Json j = parse_json(text);
  EXPECT_EQ(j.size(), 100000u);
  EXPECT_EQ(dumps_spaced(j).size(), text.size() + 99999);
}

}  // namespace
}  // namespace irvo
