/*
 * Posts JSON to the document routes of one server started for the suite, then checks the status,
 * the reply text and the files written under generated_dir(). A request passes two gates: a body
 * that doesn't fit the model gets 422, and one that fits may still fail in the tool with 500 or,
 * for chat messages, be refused with 400. Successful replies name the files, and the tests open
 * those to compare what the PDF and DOCX really hold.
 */
#include <gtest/gtest.h>

#include "embrix/routes/routes.h"
#include "tests/services/document_fixtures.h"
#include "tests/services/routes_suite.h"

namespace irvo::documents_test {
namespace {

using http_test::Reply;

class DocsRoutes : public RoutesSuite {
protected:
    // Runs once before the first test of the suite, so the tests share the registered routes.
    static void SetUpTestSuite() { serve(routes::register_docs_routes); }
};

TEST_F(DocsRoutes, TestCreateAnswersTheToolsResult) {
    const Reply reply =
        post("/api/docs/test_create", {{"body_text", "# Hello\nWorld & <friends>"}, {"output_basename", "route-a"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string pdf = (generated_dir() / "route-a.pdf").string();
    // Compared as text, so an extra field fails too. The request named neither action nor format,
    // so "create" and "pdf" here are the defaults.
    EXPECT_EQ(reply.body, Json({{"ok", true},
                                {"action", "create"},
                                {"format", "pdf"},
                                {"files", Json::array({{{"path", pdf}, {"filename", "route-a.pdf"}}})}})
                              .dump());
    EXPECT_NE(pdf_text(pdf).find("World & <friends>"), std::string::npos);

    // Without a base name the files are "document.*"; "both" lists the DOCX first.
    const Reply both =
        post("/api/docs/test_create", {{"body_text", "x"}, {"format", "both"}, {"output_basename", nullptr}});
    // A null output_basename fits the model and counts as absent, rather than giving 422.
    ASSERT_EQ(both.status, 200) << both.body;
    EXPECT_EQ(both.json()["files"][0]["filename"], "document.docx");
    EXPECT_EQ(both.json()["files"][1]["filename"], "document.pdf");
}

TEST_F(DocsRoutes, RequestsOutsideTheModelAreRefusedBeforeTheHandler) {
    // Values match exactly, so "CREATE" is refused although "create" is the default action. A
    // missing body_text and a numeric one are refused alike.
    for (const Json& body :
         {Json{{"body_text", "x"}, {"action", "CREATE"}}, Json{{"body_text", "x"}, {"action", "template"}},
          Json{{"body_text", "x"}, {"format", "txt"}}, Json{{"format", "pdf"}}, Json{{"body_text", 5}},
          Json::array()}) {
        EXPECT_EQ(post("/api/docs/test_create", body).status, 422) << body.dump();
    }
    // An empty messages list isn't among these: it fits the model and gets 400 from the route.
    for (const Json& body : {Json::object(), Json{{"messages", {{{"role", "robot"}, {"content", "x"}}}}},
                             Json{{"messages", {{{"role", "user"}}}}}, Json{{"messages", "hi"}}}) {
        EXPECT_EQ(post("/api/docs/from_chat_messages", body).status, 422) << body.dump();
    }
}

TEST_F(DocsRoutes, FailuresOfTheToolAnswer500WithTheirText) {
    const Reply empty = post("/api/docs/test_create", {{"body_text", ""}});
    // An empty body_text is still a string, so it passes the model and fails in the tool; leaving
    // the field out gives 422.
    EXPECT_EQ(empty.status, 500);
    EXPECT_EQ(empty.body, R"({"detail":"body_text is required for action='create' or 'edit'"})");
    const Reply escape = post("/api/docs/test_create", {{"body_text", "x"}, {"output_basename", "../../escape"}});
    EXPECT_EQ(escape.status, 500);
    EXPECT_NE(escape.json()["detail"].get<std::string>().find("plain file name"), std::string::npos);
    // Joined to generated_dir(), "../../escape" would land two folders up, so that is where a
    // stray PDF is looked for.
    EXPECT_FALSE(fs::exists(generated_dir().parent_path().parent_path() / "escape.pdf"));
}

TEST_F(DocsRoutes, ChatMessagesBecomeOneLabelledDocument) {
    const Json messages = Json::array({{{"role", "user"}, {"content", "  How do I bake bread?  "}},
                                       {{"role", "system"}, {"content", "   "}},
                                       {{"role", "assistant"}, {"content", "Mix & knead.\n- flour\n- water"}}});
    const Reply reply = post("/api/docs/from_chat_messages", {{"messages", messages}, {"format", "both"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["files"][0]["filename"], "chat-summary.docx");
    const docx::BodyText text = docx::Document::open(generated_dir() / "chat-summary.docx").body_text();
    // Each message left becomes one paragraph: the role in capitals, a line feed, the trimmed
    // content, a line feed. The blank system message leaves no label behind.
    EXPECT_EQ(text.paragraphs, (std::vector<std::string>{"USER:\nHow do I bake bread?\n",
                                                         "ASSISTANT:\nMix & knead.\n- flour\n- water\n"}));
    const std::string pdf = pdf_text(generated_dir() / "chat-summary.pdf");
    EXPECT_NE(pdf.find("USER:\n"), std::string::npos) << pdf;
    // The PDF turns "- flour" into a bullet, while the DOCX above keeps the hyphen.
    EXPECT_NE(pdf.find("\u2022 flour"), std::string::npos) << pdf;

    const Reply named =
        post("/api/docs/from_chat_messages", {{"messages", messages}, {"format", "docx"}, {"output_basename", "talk"}});
    EXPECT_EQ(named.json()["files"][0]["filename"], "talk.docx");

    const Reply none = post("/api/docs/from_chat_messages", {{"messages", Json::array()}});
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.body, R"({"detail":"No messages provided."})");
    const Reply blank =
        post("/api/docs/from_chat_messages",
             {{"messages", {{{"role", "user"}, {"content", " \n "}}, {{"role", "assistant"}, {"content", ""}}}}});
    // Blankness is judged after trimming, so " \n " counts as empty; a list with messages but no
    // text gets its own detail, unlike an empty list.
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(blank.body, R"({"detail":"All messages are empty."})");
}

}  // namespace
}  // namespace irvo::documents_test
