/*
 * Checks the helpers that treat JSON values as Python would: which values count as false, when a
 * member gives way to a default, and how values look as str and repr text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/json/json.h"

namespace irvo {
namespace {

TEST(JsonValues, TruthinessAsPython) {
    const Json falsy[] = {Json(nullptr), Json(false), Json(0),       Json(0u),      Json(0.0),
                          Json(-0.0),    Json(""),    Json::array(), Json::object()};
    for (const Json& v : falsy) EXPECT_FALSE(json_truthy(v)) << v.dump();
    // NaN is not zero, and a string or container is judged by its length alone, so "0" and an
    // object holding only null are true.
    const Json truthy[] = {Json(true),
                           Json(1),
                           Json(-1),
                           Json(0.5),
                           Json(std::nan("")),
                           Json(" "),
                           Json("0"),
                           Json::array({0}),
                           Json::object({{"a", nullptr}})};
    for (const Json& v : truthy) EXPECT_TRUE(json_truthy(v)) << v.dump();
}

TEST(JsonValues, EmptyValuesTakeTheDefault) {
    const Json payload = parse_json(R"({"n": 0, "s": "", "l": [], "z": null, "f": false,
                                      "ok": 5, "t": "x"})");
    // A member that is present but falsy is replaced just like a missing one, so a caller cannot
    // tell an explicit 0 or false from no value.
    for (const char* key : {"n", "s", "l", "z", "f", "missing"}) {
        EXPECT_TRUE(json_is_empty(payload, key)) << key;
        EXPECT_EQ(json_value_or(payload, key, 20), Json(20)) << key;
    }
    EXPECT_FALSE(json_is_empty(payload, "ok"));
    EXPECT_EQ(json_value_or(payload, "t", "d"), Json("x"));
    // A payload that is no object counts as empty for the key instead of throwing.
    EXPECT_TRUE(json_is_empty(Json::array({1}), "a"));
    EXPECT_TRUE(json_is_empty(Json(nullptr), "a"));
}

TEST(JsonValues, PythonStrForLogLines) {
    const Json j = parse_json(R"({"a": 1, "b": [true, null, 1.5, 2.0], "c": "it's", "d": {}})");
    // Strings inside a container are written as repr, which changes to double quotes when the text
    // holds a single quote; a string on its own, as below, stays bare.
    EXPECT_EQ(py_str(j), R"({'a': 1, 'b': [True, None, 1.5, 2.0], 'c': "it's", 'd': {}})");
    EXPECT_EQ(py_str(Json("plain\ntext")), "plain\ntext");
    EXPECT_EQ(py_repr(Json("plain\ntext")), "'plain\\ntext'");
    EXPECT_EQ(py_str(Json(nullptr)), "None");
    EXPECT_EQ(py_str(Json(1e16)), "1e+16");
    EXPECT_EQ(py_str(Json::array()), "[]");
}

}  // namespace
}  // namespace irvo
