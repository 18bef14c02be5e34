/*
 * Checks how declared parameters and body models turn a request into typed values or into a list
 * of errors, and how exceptions from handlers become replies. Most tests share a fixture whose
 * handlers echo what they were given, so the reply body shows the converted values, the defaults
 * and the order of the fields. Refusals are read from the "detail" list, where each entry has a
 * type, a location and the input at fault. One test calls validate_model directly, without a
 * server, and expects the same rules and locations. The last test registers handlers that throw
 * and compares the status and text that reach the client.
 */
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/http/uncalled/uncalled.h"
#include "tests/http/http_fixture.h"

namespace irvo::http_test {
namespace {

// Fields are checked and written out in the order they are added here. An empty default makes a
// field required, while Json(nullptr) is a real default of null. The two numbers are bounds: for
// an integer they limit the value, as 1 to 200 for max_hits, and for a text the lower one is the
// least length, so 1 refuses an empty query.
BodyModel search_model() {
    BodyModel model{"ProjectSearchIn", {}};
    model.fields.push_back(Field{"project_id", FieldType::integer, std::nullopt, false, 1, std::nullopt, {}, nullptr});
    model.fields.push_back(Field{"query", FieldType::text, std::nullopt, false, 1, std::nullopt, {}, nullptr});
    model.fields.push_back(Field{"max_hits", FieldType::integer, Json(30), false, 1, 200, {}, nullptr});
    model.fields.push_back(Field{
        "format", FieldType::text, Json("pdf"), false, std::nullopt, std::nullopt, {"docx", "pdf", "both"}, nullptr});
    model.fields.push_back(
        Field{"output_basename", FieldType::text, Json(nullptr), true, std::nullopt, std::nullopt, {}, nullptr});
    return model;
}

// Registers one route for each source of input: path, query, header, free JSON object and modelled
// body. The handlers return their input, and two of them also count their calls.
class Validation : public ::testing::Test {
protected:
    Validation() {
        // One echo function serves several routes by asking for every name that any of them
        // declares. The answer lists the names found in the order of the loop.
        const auto params_of = [](Request& request) {
            Json out = Json::object();
            for (const char* name : {"item_id", "include_archived", "project_id", "Authorization"}) {
                // A name that the route does not declare throws std::out_of_range and is left out,
                // so /items answers with item_id alone.
                try {
                    out[name] = request.param(name);
                } catch (const std::out_of_range&) {
                }
            }
            return out;
        };
        app_.add_route("GET", "/items/{item_id}", {path_param("item_id", ParamType::integer)},
                       [this, params_of](Request& r) -> Response {
                           // Counted so that a test can tell a refusal made before the handler
                           // from one made after it had run.
                           ++handled_;
                           return params_of(r);
                       });
        // Both parameters have defaults and may be left out. The null default lets the handler
        // tell an absent project_id from any number.
        app_.add_route("GET", "/list",
                       {query_param("include_archived", ParamType::boolean, Json(false)),
                        query_param("project_id", ParamType::integer, Json(nullptr))},
                       params_of);
        app_.add_route("GET", "/events", {header_param("Authorization", "")}, params_of);
        app_.add_route("POST", "/things", {json_body_param()}, [this](Request& r) -> Response {
            ++handled_;
            return r.body();
        });
        app_.add_route("POST", "/search", {model_body_param(search_model())}, [](Request& r) { return r.body(); });
    }

    Application app_;
    // Raised by /items and /things only; it is atomic because handlers run on the server's threads
    // while the test reads it.
    std::atomic<int> handled_{0};
};

TEST_F(Validation, PathIdsMustBeWholeNumbers) {
    Served served(app_);
    EXPECT_EQ(served.call("GET", "/items/12").body, R"({"item_id":12})");
    EXPECT_EQ(served.call("GET", "/items/-3").json()["item_id"], -3);
    const Reply refused = served.call("GET", "/items/abc");
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.body,
              R"({"detail":[{"type":"int_parsing","loc":["path","item_id"],)"
              R"("msg":"Input should be a valid integer, unable to parse string as an integer","input":"abc"}]})");
    // None of these is a plain whole number in range: a fraction, an exponent, 20 digits where 64
    // bits hold at most 19 or 20 and end below this value, and %20, which decodes to a blank
    // before the 12.
    for (const char* bad : {"/items/1.5", "/items/1e3", "/items/99999999999999999999", "/items/%2012"}) {
        EXPECT_EQ(served.call("GET", bad).status, 422) << bad;
    }
    EXPECT_EQ(handled_, 2);  // the refused requests never reached the handler
}

TEST_F(Validation, QueryAndHeaderValuesTakeTheirTypesAndDefaults) {
    Served served(app_);
    EXPECT_EQ(served.call("GET", "/list").body, R"({"include_archived":false,"project_id":null})");
    EXPECT_EQ(served.call("GET", "/list?include_archived=true&project_id=7").body,
              R"({"include_archived":true,"project_id":7})");
    // When a name is repeated the last value decides: "no" wins over "1" and reads as false.
    EXPECT_EQ(served.call("GET", "/list?include_archived=1&include_archived=no").json()["include_archived"], false);

    // Both parameters are wrong, and one reply reports both; checking does not stop at the first
    // error.
    const Reply bad_bool = served.call("GET", "/list?include_archived=maybe&project_id=x");
    ASSERT_EQ(bad_bool.status, 422);
    const Json detail = bad_bool.json()["detail"];
    // Asserted, not just expected, because the lines below index two entries and a shorter list
    // must end the test here.
    ASSERT_EQ(detail.size(), 2U);
    EXPECT_EQ(detail[0]["type"], "bool_parsing");
    EXPECT_EQ(detail[0]["loc"], Json::array({"query", "include_archived"}));
    EXPECT_EQ(detail[1]["type"], "int_parsing");
    EXPECT_EQ(detail[1]["loc"], Json::array({"query", "project_id"}));

    EXPECT_EQ(served.call("GET", "/events").body, R"({"Authorization":""})");
    // The header is sent in lower case and still matches; the answer shows the name as the route
    // declared it.
    EXPECT_EQ(served.call("GET", "/events", "", "", {{"authorization", "Bearer k"}}).body,
              R"({"Authorization":"Bearer k"})");
}

TEST_F(Validation, JsonBodyMustBeOneObject) {
    Served served(app_);
    // The members come back in the order sent, b before a, and the é is not escaped.
    EXPECT_EQ(served.call("POST", "/things", R"({"b":1,"a":"é"})").body, R"({"b":1,"a":"é"})");
    // A media type ending in +json is read as JSON like application/json.
    EXPECT_EQ(served.call("POST", "/things", R"({"x":true})", "application/vnd.api+json").status, 200);

    struct Case {
        std::string body;
        const char* content_type;
        const char* type;
    };
    // The explicit length 19 keeps the zero byte and "junk" in the body: 14 + 1 + 4. Built from
    // the pointer alone, the string would end after the valid 14-byte object. An empty body and a
    // bare null both count as missing, and {} sent as text/plain is taken as text, not as an
    // object.
    for (const Case& c :
         std::vector<Case>{{"", "application/json", "missing"},
                           {std::string("{\"title\":\"ok\"}\0junk", 19), "application/json", "json_invalid"},
                           {"[1,2]", "application/json", "dict_type"},
                           {"null", "application/json", "missing"},
                           {"{bad", "application/json", "json_invalid"},
                           {"{\"a\":1} trailing", "application/json", "json_invalid"},
                           {"{}", "text/plain", "dict_type"}}) {
        const Reply reply = served.call("POST", "/things", c.body, c.content_type);
        ASSERT_EQ(reply.status, 422) << c.body;
        EXPECT_EQ(reply.json()["detail"][0]["type"], c.type) << c.body;
        EXPECT_EQ(reply.json()["detail"][0]["loc"][0], "body") << c.body;
    }
    // The two calls are the accepted requests at the top; no case of the table reached the
    // handler.
    EXPECT_EQ(handled_, 2);
}

TEST_F(Validation, ModelBodyIsCheckedFieldByField) {
    Served served(app_);
    // Shows four rules at once: the unknown member is dropped, "5" becomes the number 5, absent
    // fields get their defaults, and the output follows the model's order, not the sender's.
    EXPECT_EQ(served.call("POST", "/search", R"({"extra":1,"query":"x","project_id":"5"})").body,
              R"({"project_id":5,"query":"x","max_hits":30,"format":"pdf","output_basename":null})");

    struct Case {
        const char* body;
        std::vector<std::pair<std::string, std::string>> errors;  // type, field
    };
    // Each case lists its errors in the model's field order. Conversion goes one way: a text may
    // stand for an integer, but the number 7 is refused for a text, and 1.5 is not rounded to an
    // integer.
    const std::vector<Case> cases = {
        {"{}", {{"missing", "project_id"}, {"missing", "query"}}},
        {R"({"project_id":0,"query":""})", {{"greater_than_equal", "project_id"}, {"string_too_short", "query"}}},
        {R"({"project_id":1,"query":"q","max_hits":500})", {{"less_than_equal", "max_hits"}}},
        {R"({"project_id":1.5,"query":7})", {{"int_from_float", "project_id"}, {"string_type", "query"}}},
        {R"({"project_id":1,"query":"q","format":"xml","output_basename":3})",
         {{"literal_error", "format"}, {"string_type", "output_basename"}}},
    };
    for (const Case& c : cases) {
        const Reply reply = served.call("POST", "/search", c.body);
        ASSERT_EQ(reply.status, 422) << c.body;
        const Json detail = reply.json()["detail"];
        // The sizes must agree before the loop, which indexes detail by the number of expected
        // errors.
        ASSERT_EQ(detail.size(), c.errors.size()) << reply.body;
        for (std::size_t i = 0; i < c.errors.size(); ++i) {
            EXPECT_EQ(detail[i]["type"], c.errors[i].first) << reply.body;
            EXPECT_EQ(detail[i]["loc"], Json::array({"body", c.errors[i].second})) << reply.body;
        }
    }
    const Reply literal = served.call("POST", "/search", R"({"project_id":1,"query":"q","format":"xml"})");
    EXPECT_EQ(literal.json()["detail"][0]["msg"], "Input should be 'docx', 'pdf' or 'both'");
    // A list sent to a modelled body has its own error type, unlike the dict_type that /things
    // gives for the same mistake.
    EXPECT_EQ(served.call("POST", "/search", "[]").json()["detail"][0]["type"], "model_attributes_type");
}

TEST_F(Validation, LargeInputsAreEchoedOnlyInPart) {
    Served served(app_);
    const std::string big(300000, 'x');
    const auto input_of = [](const Reply& reply) { return reply.json()["detail"][0]["input"]; };
    // The part must be neither empty nor the whole text, so an echo that is missing or uncut fails
    // as well as a changed one.
    const auto is_prefix_of = [](const std::string& part, const std::string& whole) {
        return !part.empty() && part.size() < whole.size() && whole.compare(0, part.size(), part) == 0;
    };

    // A text body where an object belongs, a text where a number belongs, an object that lacks a
    // field: each answer echoes only the start of what was sent.
    Reply reply = served.call("POST", "/things", big, "text/plain");
    ASSERT_EQ(reply.status, 422);
    EXPECT_LT(reply.body.size(), 2000U);
    EXPECT_TRUE(is_prefix_of(input_of(reply).get<std::string>(), big));

    // The error is about one field, so the echoed input is that field's value and not the body
    // around it.
    reply = served.call("POST", "/search", Json{{"project_id", big}, {"query", "q"}}.dump());
    ASSERT_EQ(reply.status, 422);
    EXPECT_EQ(reply.json()["detail"][0]["type"], "int_parsing");
    EXPECT_LT(reply.body.size(), 2000U);
    EXPECT_TRUE(is_prefix_of(input_of(reply).get<std::string>(), big));

    // None of the 5000 members belongs to the model, so project_id is missing. For a missing field
    // the input is the object that lacks it, which is why whole members are cut here, not
    // characters.
    Json many = Json::object();
    for (int i = 0; i < 5000; ++i) {
        many["field" + std::to_string(i)] = i;
    }
    reply = served.call("POST", "/search", many.dump());
    ASSERT_EQ(reply.status, 422);
    EXPECT_EQ(reply.json()["detail"][0]["type"], "missing");
    EXPECT_LT(reply.body.size(), 8000U);
    const Json echoed = input_of(reply);
    ASSERT_TRUE(echoed.is_object());
    EXPECT_GT(echoed.size(), 0U);
    EXPECT_LT(echoed.size(), many.size());
    // The members kept are the first ones sent.
    EXPECT_EQ(echoed.begin().key(), "field0");

    // A long token in broken JSON is quoted by its end only.
    reply = served.call("POST", "/things", "\"" + big + "\n\"");
    // The raw line break is what makes the JSON invalid, since a string may not contain one
    // unescaped. It comes after 300000 characters of a single token.
    ASSERT_EQ(reply.status, 422);
    EXPECT_EQ(reply.json()["detail"][0]["type"], "json_invalid");
    EXPECT_LT(reply.body.size(), 2000U);

    // Short inputs come back whole.
    reply = served.call("POST", "/search", R"({"project_id":"abc","query":"q"})");
    EXPECT_EQ(input_of(reply), "abc");
    // Here the whole object is the input at fault, and it comes back with its unknown and nested
    // members.
    reply = served.call("POST", "/search", R"({"query":"q","tags":[1,2,{"a":"b"}]})");
    EXPECT_EQ(input_of(reply), (Json{{"query", "q"}, {"tags", {1, 2, {{"a", "b"}}}}}));
}

TEST(ModelCheck, InProcessRecordsAreCheckedTheSameWay) {
    BodyModel message{
        "ChatMessage",
        {Field{
            "role", FieldType::text, std::nullopt, false, std::nullopt, std::nullopt, {"user", "assistant"}, nullptr}}};
    // A list field carries the model of its items through a shared pointer, and each item is
    // checked against it.
    const BodyModel request{"ChatToDocRequest",
                            {Field{"messages",
                                   FieldType::list,
                                   std::nullopt,
                                   false,
                                   std::nullopt,
                                   std::nullopt,
                                   {},
                                   std::make_shared<const BodyModel>(message)}}};
    // Unknown members are dropped inside list items as well: x disappears and role stays.
    EXPECT_EQ(validate_model(request, Json{{"messages", {{{"role", "user"}, {"x", 1}}}}}),
              (Json{{"messages", {{{"role", "user"}}}}}));
    try {
        // Only the second message is wrong. Positions count from 0, so the location has 1 between
        // the list's name and the field.
        validate_model(request, Json{{"messages", {{{"role", "user"}}, {{"role", "robot"}}}}});
        FAIL() << "a bad list item must be refused";
    } catch (const RequestValidationError& error) {
        EXPECT_EQ(error.status(), 422);
        EXPECT_EQ(error.detail()[0]["loc"], Json::array({"body", "messages", 1, "role"}));
    }
}

// An HttpError chooses its own status and detail, which may be a text or a JSON value. The other
// exceptions get 500 with one fixed text, except for a full disk.
TEST(Failures, HttpErrorAnswersDetailAndOtherFailuresAnswer500) {
    Application app;
    app.add_route("GET", "/missing", {}, [](Request&) -> Response { throw HttpError(404, "Conversation not found"); });
    app.add_route("GET", "/structured", {}, [](Request&) -> Response {
        throw HttpError(409, Json{{"reason", "busy"}});
    });
    app.add_route("GET", "/broken", {}, [](Request&) -> Response { throw std::runtime_error("boom"); });
    // An int is no std::exception, so a server that caught only that type would miss it.
    app.add_route("GET", "/weird", {}, [](Request&) -> Response { throw 42; });
    app.add_route("GET", "/denied", {}, [](Request&) -> Response {
        throw std::system_error(EACCES, std::generic_category(), "cannot write /x");
    });
    app.add_route("GET", "/full", {}, [](Request&) -> Response {
        throw std::filesystem::filesystem_error("cannot write", "/x",
                                                std::make_error_code(std::errc::no_space_on_device));
    });
    app.add_route("GET", "/text", {}, [](Request&) { return Json{{"ok", "Grüße \xff end"}}; });
    Served served(app);

    const Reply missing = served.call("GET", "/missing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"detail":"Conversation not found"})");
    EXPECT_EQ(served.call("GET", "/structured").body, R"({"detail":{"reason":"busy"}})");
    // The replies are the same for all three, so neither "boom" nor the path /x reaches the
    // client.
    for (const char* path : {"/broken", "/weird", "/denied"}) {
        const Reply failed = served.call("GET", path);
        EXPECT_EQ(failed.status, 500) << path;
        EXPECT_EQ(failed.body, R"({"detail":"Internal Server Error"})");
    }
    // A full disk is told as what happened.
    const Reply full = served.call("GET", "/full");
    EXPECT_EQ(full.status, 507);
    EXPECT_EQ(full.body, R"({"detail":"no space left on the disk"})");
    // UTF-8 is kept as it is; a broken byte is replaced rather than failing the answer.
    EXPECT_EQ(served.call("GET", "/text").body, "{\"ok\":\"Grüße \xEF\xBF\xBD end\"}");
    EXPECT_EQ(served.call("GET", "/missing").status, 404);  // still serving
}

}  // namespace
}  // namespace irvo::http_test
