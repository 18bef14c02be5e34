/*
 * Drives the conversation and stored-token routes over HTTP and checks each outcome against the
 * answer, the database rows and the files under the uploads folder. Most tests share one server
 * and one database for the whole suite, so they find their data by ids they have just made, or
 * compare with a count taken first, and put back what they change in the schema. The deletion race
 * is steered with database locks and watched through the server's activity view. The last fixture
 * starts a new app for its test, as that test needs a database without a user.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tarvel/storage/uncalled/uncalled.h"
#include "tests/storage/conversation_app.h"
#include "tests/support/eventually.h"
#include "tests/support/run_together.h"

namespace irvo::storage::test {
namespace {

using namespace std::chrono_literals;

// All tests here use the suite's one app, so conversations of earlier tests are still listed and
// stored. A test must not expect an empty list, except for a project id that no other test uses,
// and must undo any change to tables or triggers before it ends.
class ConversationRoutes : public ConversationAppSuite {
protected:
    // The ids of a conversation list answer.
    static std::vector<std::int64_t> listed(const std::string& query = "") {
        // The query is appended as it stands, so a caller passes its own "?". The ids keep the
        // order of the answer, which lets callers check the sorting as well as the contents.
        const Reply reply = app().call("GET", "/api/conversations" + query);
        EXPECT_EQ(reply.status, 200) << reply.body;
        std::vector<std::int64_t> ids;
        // Held in a variable so that the array the loop walks over lives as long as the loop.
        const Json answer = reply.json();
        for (const Json& item : answer.at("conversations")) {
            ids.push_back(item.at("id").get<std::int64_t>());
        }
        return ids;
    }

    // Gives the list entry with this id, or null when the list lacks it, which is how the tests
    // check that a conversation is gone. The plain list leaves out conversations of a project, so
    // for those null proves nothing unless the query names the project.
    static Json listed_item(std::int64_t id, const std::string& query = "") {
        const Json answer = app().call("GET", "/api/conversations" + query).json();
        for (const Json& item : answer.at("conversations")) {
            if (item.at("id") == id) {
                return item;
            }
        }
        return nullptr;
    }

    // Counts in the table itself. The message route answers an empty list for a conversation that
    // does not exist, so it could not show rows left behind by a delete.
    static long count_messages(std::int64_t cid) {
        return run("SELECT count(*) FROM messages WHERE conversation_id = $1", cid)[0][0].as<long>();
    }
};

TEST_F(ConversationRoutes, CreateTrimsTitlesAndListsByProjectNewestFirst) {
    // Null, false, 0 and blank text all count as no title and get the default; other values that
    // are not strings, such as 5 or true, are refused in the next test. The last case is the
    // longest title that is taken.
    const struct {
        Json body;
        std::string title;
    } cases[] = {
        {Json::object(), "New chat"},
        {{{"title", "   "}}, "New chat"},
        {{{"title", nullptr}}, "New chat"},
        {{{"title", false}}, "New chat"},
        {{{"title", 0}}, "New chat"},
        {{{"title", "  Trip plan \n"}}, "Trip plan"},
        {{{"title", std::string(255, 'x')}}, std::string(255, 'x')},
    };
    // Filled in the order of the cases, so created[6] is the 255-character title and the newest,
    // and created[5] is "Trip plan".
    std::vector<std::int64_t> created;
    for (const auto& c : cases) {
        const Reply reply = app().call("POST", "/api/conversations", c.body);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const Json answer = reply.json();
        EXPECT_EQ(answer.at("title"), c.title);
        EXPECT_EQ(answer.begin().key(), "id");
        created.push_back(answer.at("id").get<std::int64_t>());
        EXPECT_EQ(listed_item(created.back()).at("title"), c.title);
    }

    // Newest first, and only conversations without a project in the plain list.
    const std::int64_t in_project = app().new_conversation({{"title", "p"}, {"project_id", 7001}});
    // Made second and without a title, so it must come first in the project's list.
    const std::int64_t in_project_later = app().new_conversation({{"project_id", 7001}});
    EXPECT_EQ(listed("?project_id=7001"), (std::vector<std::int64_t>{in_project_later, in_project}));
    const std::vector<std::int64_t> plain = listed();
    // Only the first two entries are compared, because older conversations, from this test and
    // perhaps from others, follow them.
    EXPECT_EQ(std::vector<std::int64_t>(plain.begin(), plain.begin() + 2),
              (std::vector<std::int64_t>{created[6], created[5]}));
    EXPECT_EQ(std::count(plain.begin(), plain.end(), in_project), 0);
    // A project id that no conversation carries gives an empty list, not an error.
    EXPECT_EQ(listed("?project_id=7002"), std::vector<std::int64_t>{});

    const Json item = listed_item(created[5]);
    std::vector<std::string> keys;
    for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
    // In alphabetical order created_at would come first, so this also checks that the answer keeps
    // the order in which the route writes its keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "created_at"}));
    EXPECT_TRUE(item.at("created_at").get<std::string>().starts_with("20")) << item;

    // A stored empty title shows as "Conversation <id>".
    run("UPDATE conversations SET title = '' WHERE id = $1", created[0]);
    EXPECT_EQ(listed_item(created[0]).at("title"), "Conversation " + std::to_string(created[0]));
}

TEST_F(ConversationRoutes, BodyValuesOfTheWrongKindAreRefusedAndStoreNothing) {
    // Other tests may have stored conversations already, so the check at the end of the cases is
    // that this number has not moved, not that it is zero.
    const long before = run("SELECT count(*) FROM conversations")[0][0].as<long>();
    // The text with a NUL is built with its length, 3, as a plain literal would end at the NUL and
    // arrive as a valid "a". The last number is 2^64 - 1, a JSON integer that is too large for a
    // signed 64-bit id.
    const struct {
        Json body;
        std::string detail;
    } cases[] = {
        {{{"title", 5}}, "title must be a string"},
        {{{"title", Json::array({"a"})}}, "title must be a string"},
        {{{"title", {{"a", 1}}}}, "title must be a string"},
        {{{"title", true}}, "title must be a string"},
        {{{"title", std::string(256, 'x')}}, "title must be at most 255 characters"},
        {{{"title", std::string("a\0b", 3)}}, "title must not contain NUL characters"},
        {{{"project_id", "7"}}, "project_id must be an integer"},
        {{{"project_id", 1.5}}, "project_id must be an integer"},
        {{{"project_id", true}}, "project_id must be an integer"},
        {{{"project_id", 18446744073709551615ULL}}, "project_id must be an integer"},
    };
    for (const auto& c : cases) {
        const Reply reply = app().call("POST", "/api/conversations", c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        // The whole body is compared, so the refusal must hold the detail as plain text and
        // nothing else.
        EXPECT_EQ(reply.body, Json({{"detail", c.detail}}).dump()) << c.body;
    }
    EXPECT_EQ(run("SELECT count(*) FROM conversations")[0][0].as<long>(), before);

    // 255 characters, not bytes.
    const std::string wide = [] {
        std::string text;
        // Each é takes two bytes in UTF-8, so the title is 510 bytes long and passes only if the
        // limit of 255 counts characters.
        for (int i = 0; i < 255; ++i) text += "é";
        return text;
    }();
    EXPECT_EQ(app().call("POST", "/api/conversations", Json{{"title", wide}}).json().at("title"), wide);
}

TEST_F(ConversationRoutes, RenameThroughBothRoutes) {
    const std::int64_t cid = app().new_conversation({{"title", "old"}});
    const std::string id = std::to_string(cid);
    // Far above the ids this suite hands out, so no conversation has it.
    const std::int64_t missing = cid + 100000;

    // Both routes work on the same conversation, one after the other: the POST pass starts from
    // the "Untitled chat" that the PATCH pass left. The method's name is part of the new title, so
    // the second pass cannot succeed on the first one's value.
    for (const std::string method : {"PATCH", "POST"}) {
        const std::string path = method == "PATCH" ? "/api/conversations/" + id : "/api/conversations/" + id + "/title";
        Reply reply = app().call(method, path, Json{{"title", "  " + method + " name "}});
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.body, Json({{"id", cid}, {"title", method + " name"}}).dump());
        EXPECT_EQ(listed_item(cid).at("title"), method + " name");

        // A blank title on a rename gives "Untitled chat", not the "New chat" that creating gives.
        reply = app().call(method, path, Json{{"title", " "}});
        EXPECT_EQ(reply.body, Json({{"id", cid}, {"title", "Untitled chat"}}).dump());
        EXPECT_EQ(listed_item(cid).at("title"), "Untitled chat");

        // The refused value must leave the title of the step before in place.
        reply = app().call(method, path, Json{{"title", 12}});
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(listed_item(cid).at("title"), "Untitled chat");

        const std::string missing_path = method == "PATCH" ? "/api/conversations/" + std::to_string(missing)
                                                           : "/api/conversations/" + std::to_string(missing) + "/title";
        // The title is valid here, so the id is the only thing that can be refused.
        reply = app().call(method, missing_path, Json{{"title", "x"}});
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, R"({"detail":"Conversation not found"})");
    }
}

TEST_F(ConversationRoutes, AddAndListMessagesCheckingTheirInputsInOrder) {
    const std::int64_t cid = app().new_conversation();
    const std::string path = ConversationApp::messages_path(cid);
    const std::string missing_path = ConversationApp::messages_path(cid + 100000);

    Reply reply = app().call("POST", path, Json{{"role", "user"}, {"content", "  Hello there \n"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::int64_t first = reply.json().at("id").get<std::int64_t>();
    // The answer lists attachments even when the request named none: an empty array, never a
    // missing key.
    EXPECT_EQ(reply.body, Json({{"ok", true}, {"id", first}, {"attachments", Json::array()}}).dump());

    // Capitals and blanks in the role; null or empty attachments count as none.
    for (const Json& none : {Json(nullptr), Json::object(), Json::array(), Json(false)}) {
        // Each of the four passes stores one message, which together with the first makes the five
        // counted below.
        reply = app().call("POST", path, Json{{"role", " Assistant "}, {"content", "Hi"}, {"attachments", none}});
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.json().at("attachments"), Json::array());
    }

    // An empty object passed as no attachments above, but one with a member is refused, as is a
    // bare string. The last three cases aim at a conversation that does not exist: with a bad role
    // or content the answer is still 400, and 404 comes only when everything else is in order.
    const struct {
        std::string target;
        Json body;
        int status;
        std::string detail;
    } refusals[] = {
        {path, {{"role", "system"}, {"content", "x"}}, 400, "role must be 'user' or 'assistant'"},
        {path, {{"content", "x"}}, 400, "role must be 'user' or 'assistant'"},
        {path, {{"role", 1}, {"content", "x"}}, 400, "role must be a string"},
        {path, {{"role", "user"}, {"content", " \n\t "}}, 400, "content is required"},
        {path, {{"role", "user"}}, 400, "content is required"},
        {path, {{"role", "user"}, {"content", Json::array({"x"})}}, 400, "content must be a string"},
        {path, {{"role", "user"}, {"content", "x"}, {"attachments", "a.txt"}}, 400, "attachments must be a list"},
        {path,
         {{"role", "user"}, {"content", "x"}, {"attachments", {{"name", "a"}}}},
         400,
         "attachments must be a list"},
        // The first broken rule answers, ownership last.
        {missing_path, {{"role", "bot"}, {"content", "x"}}, 400, "role must be 'user' or 'assistant'"},
        {missing_path, {{"role", "user"}, {"content", ""}}, 400, "content is required"},
        {missing_path, {{"role", "user"}, {"content", "x"}}, 404, "Conversation not found"},
    };
    for (const auto& r : refusals) {
        reply = app().call("POST", r.target, r.body);
        EXPECT_EQ(reply.status, r.status) << r.body;
        EXPECT_EQ(reply.body, Json({{"detail", r.detail}}).dump()) << r.body;
    }
    // One user message and four assistant ones; a higher number would mean that a refused request
    // had stored its message.
    EXPECT_EQ(count_messages(cid), 5);
    EXPECT_EQ(count_messages(cid + 100000), 0);

    reply = app().call("GET", path);
    ASSERT_EQ(reply.status, 200);
    const Json messages = reply.json().at("messages");
    ASSERT_EQ(messages.size(), 5u);
    // Messages are listed oldest first, the reverse of the conversation list.
    EXPECT_EQ(messages[0].at("id"), first);
    EXPECT_EQ(messages[0].at("role"), "user");
    EXPECT_EQ(messages[0].at("content"), "Hello there");
    EXPECT_EQ(messages[1].at("role"), "assistant");
    std::vector<std::string> keys;
    for (auto it = messages[0].begin(); it != messages[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "role", "content", "created_at", "attachments", "citations"}));
    EXPECT_EQ(messages[0].at("citations"), Json::array());

    // Reading the messages of a conversation that does not exist is no error, while posting to it
    // answered 404 above.
    EXPECT_EQ(app().call("GET", missing_path).body, R"({"messages":[]})");

    // The history for a model request keeps user, assistant and system roles.
    insert_message(ensure_local_user_id(), ConversationId{cid}, "system", "rules");
    // Written past the route, which refuses such roles. A role outside the three is not dropped
    // from the history: it comes out as "assistant", as the last check shows.
    insert_message(ensure_local_user_id(), ConversationId{cid}, "tool", "output");
    const Json history = build_history_for_conversation(cid);
    // The five messages posted through the route and the two inserted directly.
    ASSERT_EQ(history.size(), 7u);
    EXPECT_EQ(history[0], Json({{"role", "user"}, {"content", "Hello there"}}));
    EXPECT_EQ(history[5], Json({{"role", "system"}, {"content", "rules"}}));
    EXPECT_EQ(history[6], Json({{"role", "assistant"}, {"content", "output"}}));
}

TEST_F(ConversationRoutes, AnAttachmentIsStoredOnTheMessageAndServedFromUploads) {
    const std::int64_t cid = app().new_conversation();
    // Six letters, a NUL, a byte that is not valid UTF-8 and a line break make 9 bytes. The length
    // is given because the text would otherwise end at the NUL; the same 9 must come back as
    // size_bytes.
    const std::string bytes("report\0\xff\n", 9);
    const Reply reply = app().call("POST", ConversationApp::messages_path(cid),
                                   Json{{"role", "user"},
                                        {"content", "see file"},
                                        {"attachments", Json::array({attachment("my notes.txt", data_url(bytes))})}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json answer = reply.json();
    const std::int64_t mid = answer.at("id").get<std::int64_t>();
    // The path holds the message's id, so a file can be placed only once its message has one. The
    // space in the name stands as it is in the URL, and fetch() encodes it for the request.
    const std::string url =
        "/uploads/conversations/" + std::to_string(cid) + "/" + std::to_string(mid) + "/my notes.txt";
    EXPECT_EQ(answer.at("attachments"),
              Json::array({{{"name", "my notes.txt"}, {"mime", "text/plain"}, {"url", url}, {"size_bytes", 9}}}));

    const Json listed_messages = app().call("GET", ConversationApp::messages_path(cid)).json().at("messages");
    EXPECT_EQ(unordered(listed_messages.at(0).at("attachments")), unordered(answer.at("attachments")));

    const Reply file = app().fetch(url);
    EXPECT_EQ(file.status, 200);
    // Byte for byte, so that a file cut at the NUL or changed as text would show.
    EXPECT_EQ(file.body, bytes);
}

// A message whose transaction fails after its attachment files were written, on recording them or
// at its commit (a deferred constraint), is not stored and leaves no file and no folder of it.
TEST_F(ConversationRoutes, AMessageWhoseTransactionFailsLeavesNoAttachmentFile) {
    // A trigger function that raises an exception makes the statement that fired it fail, and with
    // it the transaction around that statement.
    run("CREATE FUNCTION refuse_message() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN RAISE EXCEPTION 'refused by the test'; END $$");
    // The first trigger fires on an UPDATE, so the message is inserted and then fails when its
    // attachments are recorded on the row. The second fires for the insert but is deferred, so
    // every statement succeeds and only the commit fails.
    const struct {
        std::string when;
        std::string trigger;
    } cases[] = {
        {"recording the files", "CREATE TRIGGER refuse BEFORE UPDATE ON messages FOR EACH ROW "
                                "EXECUTE FUNCTION refuse_message()"},
        {"committing", "CREATE CONSTRAINT TRIGGER refuse AFTER INSERT ON messages DEFERRABLE INITIALLY DEFERRED "
                       "FOR EACH ROW EXECUTE FUNCTION refuse_message()"},
    };
    for (const auto& c : cases) {
        // A new conversation for each case, so that its folder and its count of messages start out
        // empty.
        const std::int64_t cid = app().new_conversation();
        run(c.trigger);
        Reply reply;
        // The failing request may print; its lines are collected here and not checked. The reply
        // is declared outside so that it outlives the lambda.
        printed_lines([&] {
            reply = app().call("POST", ConversationApp::messages_path(cid),
                               Json{{"role", "user"},
                                    {"content", "two files"},
                                    {"attachments", Json::array({attachment("a.txt", data_url("alpha")),
                                                                 attachment("b.txt", data_url("beta"))})}});
        });
        // Dropped before the checks, as the next post must go through and the second case creates
        // a trigger of the same name.
        run("DROP TRIGGER refuse ON messages");
        EXPECT_GE(reply.status, 500) << c.when << ": " << reply.body;
        EXPECT_EQ(count_messages(cid), 0) << c.when;
        const std::filesystem::path folder = app().uploads() / "conversations" / std::to_string(cid);
        // The conversation's own folder stays and only the message's folder in it goes: is_empty()
        // throws for a path that does not exist.
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << c.when;

        // The next message of the conversation is stored with its file.
        reply = app().call("POST", ConversationApp::messages_path(cid),
                           Json{{"role", "user"},
                                {"content", "one file"},
                                {"attachments", Json::array({attachment("a.txt", data_url("alpha"))})}});
        ASSERT_EQ(reply.status, 200) << c.when << ": " << reply.body;
        EXPECT_EQ(app().fetch(reply.json().at("attachments")[0].at("url")).body, "alpha") << c.when;
    }
    // The database serves the whole suite, so the function must not stay behind. It can be dropped
    // only now that no trigger uses it.
    run("DROP FUNCTION refuse_message()");
}

// A delete takes the conversation's messages, its summary and, once they are gone, the files of
// its messages' attachments with their folders; another conversation's stay. A file that cannot be
// removed is logged and the delete stands.
TEST_F(ConversationRoutes, DeleteRemovesMessagesSummaryAndAttachmentFiles) {
    const std::int64_t cid = app().new_conversation({{"title", "to go"}});
    const std::int64_t kept = app().new_conversation({{"title", "stays"}});
    const Json body{
        {"role", "user"}, {"content", "x"}, {"attachments", Json::array({attachment("a.txt", data_url("abc"))})}};
    const std::string url =
        app().call("POST", ConversationApp::messages_path(cid), body).json().at("attachments")[0].at("url");
    const std::string kept_url =
        app().call("POST", ConversationApp::messages_path(kept), body).json().at("attachments")[0].at("url");
    // Put straight into the table, so that the delete has a summary to remove.
    run("INSERT INTO conversation_summaries (conversation_id, summary, last_message_id) VALUES ($1, 's', 1)", cid);
    const std::filesystem::path conversations = app().uploads() / "conversations";
    // Without this, the later check that the folder is gone would also pass if it had never been
    // made.
    ASSERT_TRUE(std::filesystem::exists(conversations / std::to_string(cid)));

    const std::string path = "/api/conversations/" + std::to_string(cid);
    Reply reply = app().call("DELETE", path);
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(reply.body, "");
    EXPECT_TRUE(listed_item(cid).is_null());
    EXPECT_EQ(app().call("GET", ConversationApp::messages_path(cid)).body, R"({"messages":[]})");
    EXPECT_EQ(count_messages(cid), 0);
    EXPECT_EQ(run("SELECT count(*) FROM conversation_summaries WHERE conversation_id = $1", cid)[0][0].as<long>(), 0);
    EXPECT_EQ(app().fetch(url).status, 404) << "attachment files go";
    EXPECT_FALSE(std::filesystem::exists(conversations / std::to_string(cid)));
    EXPECT_EQ(app().fetch(kept_url).body, "abc");
    EXPECT_EQ(count_messages(kept), 1);
    EXPECT_FALSE(listed_item(kept).is_null());

    reply = app().call("DELETE", path);
    // Deleting again, or deleting an id that never existed, answers 204 as well: the route reports
    // that the conversation is gone, not that it removed one.
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(app().call("DELETE", "/api/conversations/999999").status, 204);

    // A summary delete that fails does not keep the conversation, nor does a file that cannot be
    // removed (here a folder stands in its place).
    const std::string shown = kept_url.substr(std::string("/uploads/").size());
    // The URL without its "/uploads/" has the form conversations/<conversation>/<message>/a.txt.
    // It serves both as the path below the uploads folder and as the name expected in the log
    // line.
    const std::filesystem::path kept_file = app().uploads() / shown;
    std::filesystem::remove(kept_file);
    // The folder gets a child because an empty folder could still be removed like a file; one with
    // something in it cannot.
    std::filesystem::create_directories(kept_file / "inside");
    // With the table renamed, the statement that deletes the summary fails. In PostgreSQL a failed
    // statement spoils the transaction it runs in, so the delete of the conversation must be kept
    // apart from it to stand.
    run("ALTER TABLE conversation_summaries RENAME TO conversation_summaries_away");
    const std::vector<std::string> lines =
        irvo::test::printed_lines([&] { reply = app().call("DELETE", "/api/conversations/" + std::to_string(kept)); });
    // Renamed back before anything is checked, as the other tests of the suite use the same table.
    run("ALTER TABLE conversation_summaries_away RENAME TO conversation_summaries");
    EXPECT_EQ(reply.status, 204) << reply.body;
    EXPECT_TRUE(listed_item(kept).is_null());
    EXPECT_EQ(count_messages(kept), 0);
    // Only the start of the line is compared, up to the file's name; the reason after it is left
    // open.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) {
                               return line.starts_with("WARN: failed to remove an attachment of deleted conversation " +
                                                       std::to_string(kept) + ": " + shown + ": ");
                           }),
              lines.end())
        << lines.size();
}

TEST_F(ConversationRoutes, DeclaredInputsThatDoNotFitAnswer422) {
    // Holds valid fields for posting a message and for renaming, so where it is sent, the id in
    // the path is the only thing wrong.
    const std::string body = R"({"role":"user","content":"x","title":"t"})";
    const struct {
        std::string method;
        std::string target;
        std::string body;
    } cases[] = {
        {"GET", "/api/conversations/abc/messages", ""},
        {"POST", "/api/conversations/abc/messages", body},
        {"POST", "/api/conversations/1.5/messages", body},
        {"PATCH", "/api/conversations/abc", body},
        {"POST", "/api/conversations/abc/title", body},
        {"DELETE", "/api/conversations/abc", ""},
        {"GET", "/api/conversations?project_id=abc", ""},
        {"POST", "/api/conversations", ""},
        {"POST", "/api/conversations", "[1]"},
        {"POST", "/api/conversations", "{bad json"},
        {"PATCH", "/api/conversations/1", "\"title\""},
    };
    for (const auto& c : cases) {
        // Sent through the server object because app().call() takes a Json value, which could not
        // carry an empty or broken body as raw text.
        const Reply reply = app().served().call(c.method, c.target, c.body);
        EXPECT_EQ(reply.status, 422) << c.method << " " << c.target << " " << c.body;
        // A 422 carries a list of details, whereas the 400 answers checked above carry a single
        // text.
        EXPECT_TRUE(reply.json().at("detail").is_array()) << reply.body;
    }
}

TEST_F(ConversationRoutes, IdsPastTheIdColumnAreNotFoundAndIdsPast64BitsAre422) {
    const Json message{{"role", "user"}, {"content", "x"}};
    const Json title{{"title", "t"}};
    // The id column holds 32-bit integers: these ids name no conversation.
    for (const std::string id : {"2147483648", "9223372036854775807", "-2147483649", "-9223372036854775808"}) {
        // The first id is one above the largest 32-bit integer and the third one below the
        // smallest; the other two are the ends of the 64-bit range.
        const std::string path = "/api/conversations/" + id;
        Reply reply = app().call("GET", path + "/messages");
        EXPECT_EQ(reply.status, 200) << id;
        EXPECT_EQ(reply.body, R"({"messages":[]})") << id;
        for (const auto& [method, target, body] :
             {std::tuple{"POST", path + "/messages", message}, std::tuple{"PATCH", path, title},
              std::tuple{"POST", path + "/title", title}}) {
            reply = app().call(method, target, body);
            EXPECT_EQ(reply.status, 404) << method << " " << target << " " << reply.body;
            EXPECT_EQ(reply.body, R"({"detail":"Conversation not found"})") << method << " " << target;
        }
        EXPECT_EQ(app().call("DELETE", path).status, 204) << id;
    }
    // An id cut down to 32 bits would show up here as a negative one: 2147483648 would become
    // -2147483648, and 9223372036854775807 would become -1.
    EXPECT_EQ(
        run("SELECT count(*) FROM messages WHERE conversation_id > 2147483647 OR conversation_id < 0")[0][0].as<long>(),
        0);

    // Past 64 bits an id is no integer the routes take.
    for (const std::string id : {"9223372036854775808", "-9223372036854775809", "99999999999999999999999"}) {
        const std::string path = "/api/conversations/" + id;
        // A null Json marks a request that is sent without a body; the call below picks the
        // overload by it.
        for (const auto& [method, target, body] :
             {std::tuple{"GET", path + "/messages", Json()}, std::tuple{"POST", path + "/messages", message},
              std::tuple{"PATCH", path, title}, std::tuple{"POST", path + "/title", title},
              std::tuple{"DELETE", path, Json()}, std::tuple{"GET", "/api/conversations?project_id=" + id, Json()}}) {
            const Reply reply = body.is_null() ? app().call(method, target) : app().call(method, target, body);
            EXPECT_EQ(reply.status, 422) << method << " " << target << " " << reply.body;
        }
    }

    // Project ids are 64-bit: the largest ones are stored and listed.
    for (const std::int64_t project : {std::int64_t{2147483648}, std::numeric_limits<std::int64_t>::max(),
                                       std::numeric_limits<std::int64_t>::min()}) {
        const std::int64_t cid = app().new_conversation({{"project_id", project}});
        // No other test uses these projects, so the list must hold exactly the one conversation.
        // It also shows that the id survives both ways in, as a JSON number and as text in the
        // query.
        EXPECT_EQ(listed("?project_id=" + std::to_string(project)), std::vector<std::int64_t>{cid}) << project;
    }
}

// Messages posted while their conversation is being deleted are either deleted with it or
// refused with 404; none outlives it. The test holds each interleaving in place with a lock of
// its own instead of hoping that a race hits it:
// - the delete under way when the posts come: a share lock on the table lets the delete lock the
//   row and remove the messages, but not the row itself, until the test lets go;
// - a post under way when the delete comes: the test holds the row as a post does while it
//   inserts, so the delete must wait for it, and more posts come meanwhile.
// The test lets go once every post has answered or waits on a lock.
TEST_F(ConversationRoutes, MessagesPostedDuringADeleteDoNotOutliveTheConversation) {
    constexpr int kPosters = 4;
    // A SHARE lock on the table conflicts with the lock a DELETE takes on it, but not with the one
    // for locking rows. In the first case the delete already holds the row, so each post must end
    // in 404. In the second, posts can share the row with the test and be stored, to be deleted
    // later, or come after the delete and get 404.
    const struct {
        std::string name;
        std::string hold;  // taken by the test before the delete starts
        bool posts_refused;
    } cases[] = {
        {"delete under way", "LOCK TABLE conversations IN SHARE MODE", true},
        {"post under way", "SELECT id FROM conversations WHERE id = $1 FOR SHARE", false},
    };
    // The database under test, watched on a connection of its own.
    pqxx::connection watcher(connection_string(std::getenv("IRVO_DB_NAME")));
    const auto waiting_on_locks = [&] {
        // A new query object on each call, outside a transaction: within one transaction
        // PostgreSQL would keep showing the activity as it was at the first look.
        pqxx::nontransaction query(watcher);
        return query
            .exec(
                "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                "AND wait_event_type = 'Lock'")[0][0]
            .as<int>();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t cid = app().new_conversation();
        const std::string path = ConversationApp::messages_path(cid);
        ASSERT_EQ(app().call("POST", path, Json{{"role", "user"}, {"content", "first"}}).status, 200);

        // Its transaction stays open, and its lock held, until the commit below.
        DbScope holder = db();
        // PostgreSQL refuses a parameter for a statement that has no placeholder, so the id is
        // passed only where the statement names $1.
        if (c.hold.find("$1") == std::string::npos) {
            holder.exec(c.hold);
        } else {
            // If the query found no row, nothing would be locked and the delete would not wait.
            ASSERT_EQ(holder.exec(c.hold, cid).size(), 1u);
        }
        // Written by the thread and read only after it is joined, so it needs no atomic.
        int deleted = 0;
        std::thread deleting(
            [&] { deleted = app().call("DELETE", "/api/conversations/" + std::to_string(cid)).status; });
        const bool delete_waits = irvo::test::eventually([&] { return waiting_on_locks() == 1; }, 60s);
        // EXPECT and not ASSERT: leaving the test here would destroy a std::thread that is still
        // running, which ends the whole program.
        EXPECT_TRUE(delete_waits) << "the delete did not wait on the test's lock within 60 s";

        std::vector<int> statuses(kPosters);
        // Read by the test thread while the posters raise it, hence atomic. The waiting
        // connections include the delete's, so one is taken off their number: with no post
        // answered and all four waiting, 0 + 5 - 1 = 4; with all four answered, 4 + 1 - 1 = 4.
        std::atomic<int> answered{0};
        std::vector<std::string> failures;
        // The posts are started from a thread of their own because they may wait on the lock that
        // only the test thread can release.
        std::thread posting([&] {
            failures = irvo::test::run_together(kPosters, [&](int i) {
                statuses[i] = app().call("POST", path, Json{{"role", "user"}, {"content", "racing"}}).status;
                ++answered;
            });
        });
        // The delete still waits; each post has answered or waits too.
        const bool settled = irvo::test::eventually([&] { return answered + waiting_on_locks() - 1 >= kPosters; }, 60s);
        EXPECT_TRUE(settled) << "within 60 s only " << answered.load() << " of " << kPosters
                             << " posts answered, and not all others waited on a lock";
        // Must come before the joins: the delete waits for this lock, so joining it first would
        // never end.
        holder.commit();
        deleting.join();
        posting.join();

        EXPECT_EQ(failures, std::vector<std::string>(kPosters));
        EXPECT_EQ(deleted, 204);
        for (const int status : statuses) {
            if (c.posts_refused) {
                EXPECT_EQ(status, 404);
            } else {
                // Which of the two a post gets depends on whether it reached the row before the
                // delete; the rule that matters is the count of zero below.
                EXPECT_TRUE(status == 200 || status == 404) << status;
            }
        }
        EXPECT_EQ(count_messages(cid), 0);
        EXPECT_TRUE(listed_item(cid).is_null());
    }
}

TEST_F(ConversationRoutes, StoredTokenAnswersTheNewestKey) {
    const UserId user_id = ensure_local_user_id();
    // Checks the status on each call, so the route must answer 200 even when the database cannot
    // be reached, and returns the body as text for an exact comparison.
    const auto token = [] {
        const Reply reply = app().call("GET", "/api/auth/stored-token");
        EXPECT_EQ(reply.status, 200);
        return reply.body;
    };
    upsert_local_settings(user_id, std::nullopt);
    EXPECT_EQ(token(), R"({"ok":false,"token":null})");
    upsert_local_settings(user_id, std::string(""));
    EXPECT_EQ(token(), R"({"ok":false,"token":null})");
    upsert_local_settings(user_id, std::string("sk-local-1"));
    EXPECT_EQ(token(), R"({"ok":true,"token":"sk-local-1"})");

    irvo::test::ScopedEnv env;
    // From here on new connections go to a port where no database is expected to answer. This step
    // comes last because the settings above are written through the database.
    env.set("IRVO_DB_PORT", "1");
    const Json unreachable = Json::parse(token());
    EXPECT_EQ(unreachable.at("ok"), false);
    EXPECT_FALSE(unreachable.at("error").get<std::string>().empty());
}

// A database of its own, in which no request has run yet.
class FirstRequests : public ::testing::Test {
protected:
    // A member, not a suite-wide object: gtest builds the fixture anew for each test, so each
    // starts with its own server and database. The other suite's app has been deleted by the time
    // this one is made or is made only after it, since gtest finishes one suite before it begins
    // the next.
    ConversationApp app_;
};

TEST_F(FirstRequests, StoredTokenCreatesNoUserAndConcurrentRequestsCreateOne) {
    EXPECT_EQ(app_.call("GET", "/api/auth/stored-token").body, R"({"ok":false,"token":null})");
    // Counted before anything else runs, and ensure_local_user_id() is called only at the very
    // end, as it could itself create the user this test says is not there.
    EXPECT_EQ(run("SELECT count(*) FROM users")[0][0].as<long>(), 0);

    constexpr int kRequests = 16;
    std::vector<int> statuses(kRequests);
    const std::vector<std::string> failures = irvo::test::run_together(kRequests, [&](int i) {
        // Even numbers create a conversation and odd ones list them, eight of each, so both kinds
        // of request race to create the user. Each call writes only its own element, so the vector
        // needs no lock.
        statuses[i] = i % 2 == 0 ? app_.call("POST", "/api/conversations", Json::object()).status
                                 : app_.call("GET", "/api/conversations").status;
    });
    EXPECT_EQ(failures, std::vector<std::string>(kRequests));
    EXPECT_EQ(statuses, std::vector<int>(kRequests, 200));
    EXPECT_EQ(run("SELECT count(*) FROM users")[0][0].as<long>(), 1);
    EXPECT_EQ(run("SELECT count(*) FROM local_settings")[0][0].as<long>(), 1);
    const pqxx::result owners = run("SELECT DISTINCT user_id FROM conversations");
    // One owner for all eight conversations: none was stored for a second user that lost the race.
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0][0].as<std::int64_t>(), ensure_local_user_id().value());
}

}  // namespace
}  // namespace irvo::storage::test
