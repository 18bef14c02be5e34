/*
 * Posts to the template filling route over HTTP and checks the answer, the printed line and the
 * DOCX it writes. The suite serves the route and writes one template, which its tests share and
 * leave unchanged; filled documents go to the generated files folder. Refused requests are checked
 * by comparing that folder's names before and after.
 */
#include <gtest/gtest.h>

#include "tarvel/filetools/filetools.h"
#include "tests/services/document_fixtures.h"
#include "tests/services/routes_suite.h"
#include "tests/support/printed_lines.h"

namespace irvo::documents_test {
namespace {

using http_test::Reply;

class FillTemplateRoute : public RoutesSuite {
protected:
    static void SetUpTestSuite() {
        serve(filetools::register_template_routes);
        // The NAME token is split over two runs, the first of them bold, so it is found only if
        // the text is matched across runs. The table cell holds two tokens in one run.
        irvo::test::write_file(
            templates_dir() / "offer.docx",
            docx_with_body(
                R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>To [[NA</w:t></w:r><w:r><w:t>ME]], [[UNKNOWN]]</w:t></w:r></w:p>)"
                R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>[[A]] then [[B]]</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"));
    }

    static Reply fill(const Json& body) { return post("/api/templates/fill_test", body); }
};

TEST_F(FillTemplateRoute, FillsTheTemplateAndAnswersTheOutputPath) {
    // Keys apply in the request's order: A's value holds B's token, which B then replaces.
    const Json body = {{"template_name", "offer.docx"},
                       {"replacements", {{"NAME", "Ann"}, {"A", "[[B]]"}, {"B", "two"}, {"Z", "z"}}}};
    // The discarded value stands for leaving the field out. Null, "" and no field must all give
    // the default name, the template's stem with "-filled".
    for (const Json& base : {Json(nullptr), Json(""), Json(Json::value_t::discarded)}) {
        Json request = body;
        if (!base.is_discarded()) {
            request["output_basename"] = base;
        }
        Reply reply;
        const auto lines = irvo::test::printed_lines([&] { reply = fill(request); });
        ASSERT_EQ(reply.status, 200) << reply.body;
        const fs::path out = generated_dir() / "offer-filled.docx";
        EXPECT_EQ(reply.body, Json({{"ok", true}, {"output_path", out.string()}}).dump());
        EXPECT_EQ(lines, std::vector<std::string>{"[TEMPLATE FILL] template=offer.docx -> output=" + out.string()});
        const docx::BodyText text = docx::Document::open(out).body_text();
        EXPECT_EQ(text.paragraphs, std::vector<std::string>{"To Ann, [[UNKNOWN]]"});
        // A turns the cell into "[[B]] then [[B]]" and B then replaces both. With B first, the
        // cell would end as "[[B]] then two".
        EXPECT_EQ(text.tables[0].rows[0][0], "two then two");
    }
    Json named = body;
    named["output_basename"] = "client-42";
    EXPECT_EQ(fill(named).json()["output_path"], (generated_dir() / "client-42.docx").string());
    // The extension is added even to a name that already ends in it.
    named["output_basename"] = "client-43.docx";
    EXPECT_EQ(fill(named).json()["output_path"], (generated_dir() / "client-43.docx.docx").string());
}

TEST_F(FillTemplateRoute, NamesWithFolderPartsAreRefusedAndNothingIsWritten) {
    const std::vector<std::string> before = file_names(generated_dir());
    // A null base name leaves the template name as the reason for the refusal; the last three
    // pairs have a good template and a bad output name. A backslash counts as a folder separator
    // too.
    const std::vector<std::pair<std::string, Json>> refused = {
        {"../offer.docx", nullptr}, {"sub/offer.docx", nullptr}, {"/etc/passwd", nullptr}, {"..", nullptr},
        {"offer.docx", "../out"},   {"offer.docx", "a\\b"},      {"offer.docx", "."},
    };
    for (const auto& [name, base] : refused) {
        const Reply reply =
            fill({{"template_name", name}, {"output_basename", base}, {"replacements", Json::object()}});
        EXPECT_EQ(reply.status, 400) << name << " " << base.dump();
    }
    EXPECT_EQ(file_names(generated_dir()), before);
}

TEST_F(FillTemplateRoute, BadRequestsAnswer422AndServiceFailures500) {
    // In turn: no replacements, no template name, a replacement value that is no string,
    // replacements as a list, and a numeric template name.
    for (const Json& body : {Json{{"template_name", "offer.docx"}}, Json{{"replacements", Json::object()}},
                             Json{{"template_name", "offer.docx"}, {"replacements", {{"NAME", 5}}}},
                             Json{{"template_name", "offer.docx"}, {"replacements", Json::array()}},
                             Json{{"template_name", 7}, {"replacements", Json::object()}}}) {
        EXPECT_EQ(fill(body).status, 422) << body.dump();
    }
    const std::vector<std::string> before = file_names(generated_dir());
    // The request is well formed, so an absent template counts as a failure of the service and not
    // as a bad request.
    const Reply missing = fill({{"template_name", "missing.docx"}, {"replacements", Json::object()}});
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(file_names(generated_dir()), before);
}

}  // namespace
}  // namespace irvo::documents_test
