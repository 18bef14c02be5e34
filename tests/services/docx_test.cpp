/*
 * Tests the DOCX reader and writer on documents from three sources: the built-in blank template,
 * hand-written body XML, and a file LibreOffice made. Results are read back as body text. Because
 * that text cannot show formatting or untouched parts, some tests also search the raw XML or let
 * LibreOffice read the file. Later tests feed hostile or broken packages and expect a DocxError
 * whose text names the reason. Token filling works on the document in memory, so those tests save
 * it and open it again before checking.
 */
#include <gtest/gtest.h>

#include "common/text/white_space.h"
#include "embrix/services/docx/docx.h"
#include "tests/services/document_fixtures.h"
#include "tests/support/repeat.h"

namespace irvo::documents_test {
namespace {

using docx::Document;
using docx::DocxError;
using docx::Inline;

TEST(DocxKit, WritesFromTheBlankTemplateAndReadsItsOwnTextBack) {
    Document document = Document::blank();
    document.add_paragraph({Inline::plain("Title & <more>")}, "Heading1");
    document.add_paragraph({Inline::plain("a\tb"), Inline::line_break(), Inline::plain("second line")});
    // Characters XML cannot hold are dropped, so the file always opens.
    document.add_paragraph({Inline::plain(std::string("bell\x07 nul") + '\0' + std::string("ok\x1F"))});
    document.set_normal_font_size(11);
    TempDirectory folder;
    const fs::path path = folder.path() / "own.docx";
    // Saving and opening again makes the checks run on the stored file and not on the document in
    // memory.
    document.save(path);

    const docx::BodyText text = Document::open(path).body_text();
    // A tab stays a tab inside its paragraph and a line break reads as a line feed. Of the third
    // paragraph the bell, the NUL and the \x1F are gone, while the letters around them close up to
    // "nulok".
    EXPECT_EQ(text.paragraphs, (std::vector<std::string>{"Title & <more>", "a\tb\nsecond line", "bell nulok"}));
    EXPECT_TRUE(text.tables.empty());
    const std::string styles = part_text(path, "word/styles.xml");
    // Paragraphs refer to a style by its id, so the blank template has to define the ids; an
    // unknown one would simply show as unstyled text.
    for (const char* style :
         {R"(w:styleId="Normal")", R"(w:styleId="Heading1")", R"(w:styleId="Heading2")", R"(w:styleId="Heading3")"}) {
        EXPECT_NE(styles.find(style), std::string::npos) << style;
    }
    EXPECT_EQ(trim(libreoffice_text(path)), "Title & <more>\na\tb\nsecond line\nbell nulok");
}

TEST(DocxKit, ReadsADocumentThatLibreOfficeMadeFromHtml) {
    TempDirectory folder;
    const fs::path html = folder.path() / "page.html";
    irvo::test::write_file(html,
                           "<html><body><h1>Heading One</h1><p>Hello <b>bold</b> <a href=\"http://x.example\">link "
                           "text</a> end.</p><table><tr><td>A</td><td></td><td>B</td></tr><tr><td>one<br>two</td></tr>"
                           "</table><p>Last&nbsp;para</p></body></html>");
    // A profile folder of its own keeps this run apart from another soffice using the default
    // profile, whose lock would get in the way.
    TempDirectory profile("irvo-test-lo-");
    run_tool({"soffice", "-env:UserInstallation=file://" + profile.path().string(), "--headless", "--norestore",
              "--convert-to", "docx:MS Word 2007 XML", "--outdir", folder.path().string(), html.string()});

    const docx::BodyText text = Document::open(folder.path() / "page.docx").body_text();
    // A minimum, because the converter may add paragraphs of its own. The last one is therefore
    // reached from the end, and the assertion protects the indexing below.
    ASSERT_GE(text.paragraphs.size(), 3u);
    EXPECT_EQ(text.paragraphs[0], "Heading One");
    EXPECT_EQ(text.paragraphs[1], "Hello bold link text end.");
    // The non-breaking space comes back as U+00A0 and is not turned into an ordinary space.
    EXPECT_EQ(text.paragraphs.back(), "Last\u00A0para");
    ASSERT_EQ(text.tables.size(), 1u);
    ASSERT_EQ(text.tables[0].rows.size(), 2u);
    // The empty cell must keep its place; dropping it would shift "B" into the second column.
    EXPECT_EQ(text.tables[0].rows[0], (std::vector<std::string>{"A", "", "B"}));
    // The HTML gives this row a single cell, and how the converter fills up the rest of the row is
    // left open, so just the first one is checked.
    EXPECT_EQ(text.tables[0].rows[1].front(), "one\ntwo");
}

TEST(DocxKit, ReadsRunsInsideHyperlinksAndFieldsButNotDeletedTextOrFieldCodes) {
    // The w:tab inside the paragraph properties defines a tab stop, while the one inside a run is
    // a tab character. A reader that took both would begin the text with a stray tab.
    const std::string body =
        R"(<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr>)"
        R"(<w:r><w:t xml:space="preserve">Go </w:t></w:r><w:hyperlink r:id="x"><w:r><w:t>here</w:t></w:r></w:hyperlink>)"
        R"(<w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:ins><w:r><w:t>, new</w:t></w:r></w:ins>)"
        R"(<w:r><w:instrText> PAGE </w:instrText></w:r><w:fldSimple w:instr="DATE"><w:r><w:t>(date)</w:t></w:r></w:fldSimple>)"
        R"(<w:r><w:tab/><w:t>x</w:t><w:noBreakHyphen/><w:t>y</w:t><w:br w:type="page"/><w:t>z</w:t></w:r></w:p>)"
        R"(<w:sdt><w:sdtContent><w:p><w:r><w:t>in control</w:t></w:r></w:p></w:sdtContent></w:sdt>)";
    const docx::BodyText text = Document::from_bytes(docx_with_body(body)).body_text();
    // Piece by piece: "Go ", "here" from the link, nothing for the deletion, ", new" from the
    // insertion, nothing for the field code, "(date)" from the field's result, a tab, "x-y" with
    // the non-breaking hyphen as a plain one, and a line feed for the page break before "z". The
    // paragraph inside the content control counts as a body paragraph.
    EXPECT_EQ(text.paragraphs, (std::vector<std::string>{"Go here, new(date)\tx-y\nz", "in control"}));
}

TEST(DocxKit, FillsTokensSplitAcrossRunsAndInCellsAndLeavesTheHeader) {
    const std::string body =
        R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Dear [[NA</w:t></w:r>)"
        R"(<w:r><w:rPr><w:i/></w:rPr><w:t>ME]], [[ NAME ]] [[name]] [[]] [[MISSING]]</w:t></w:r></w:p>)"
        R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>No token here</w:t></w:r></w:p>)"
        R"(<w:p/>)"
        R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>[[CITY]]</w:t></w:r></w:p><w:p><w:r><w:t>[[A]]</w:t></w:r></w:p></w:tc>)"
        R"(<w:tc><w:tbl><w:tr><w:tc><w:p><w:r><w:t>[[CITY]] nested</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>)";
    Document document = Document::from_bytes(docx_with_body(body, "Header [[NAME]]"));
    // A value holding a later key's token is replaced again; an earlier key's token is not.
    document.fill_tokens({{"NAME", "Ann"}, {"CITY", "Paris [[A]]"}, {"A", "tab\there\nline"}, {"B", "[[NAME]]"}},
                         1 << 20);
    TempDirectory folder;
    const fs::path path = folder.path() / "filled.docx";
    document.save(path);

    const docx::BodyText text = Document::open(path).body_text();
    // Tokens must match exactly: spaces inside the brackets, another case, an empty name or a key
    // without a value all leave the text as it stands. The empty paragraph is kept as "".
    EXPECT_EQ(text.paragraphs,
              (std::vector<std::string>{"Dear Ann, [[ NAME ]] [[name]] [[]] [[MISSING]]", "No token here", ""}));
    ASSERT_EQ(text.tables.size(), 1u);
    // The first cell paragraph goes from [[CITY]] to "Paris [[A]]", and then, since A comes later
    // in the list, to "Paris tab\there\nline". The second becomes A's value directly. The cell's
    // text joins the two with a line feed.
    EXPECT_EQ(text.tables[0].rows[0][0], "Paris tab\there\nline\ntab\there\nline");
    EXPECT_EQ(text.tables[0].rows[0][1], "");  // the nested table is neither read nor filled
    const std::string main = part_text(path, "word/document.xml");
    EXPECT_NE(main.find("[[CITY]] nested"), std::string::npos);
    // The paragraph style stays; the character formatting of rewritten paragraphs goes.
    EXPECT_NE(main.find(R"(<w:pStyle w:val="Heading1"/>)"), std::string::npos);
    // "No token here" was bold too, so finding no w:b at all means that a paragraph without a
    // token also loses its character formatting.
    EXPECT_EQ(main.find("<w:b/>"), std::string::npos);
    EXPECT_EQ(main.find("<w:i/>"), std::string::npos);
    EXPECT_EQ(part_text(path, "word/header1.xml").find("Header [[NAME]]") != std::string::npos, true);
    EXPECT_NE(libreoffice_text(path).find("Dear Ann,"), std::string::npos);
}

TEST(DocxKit, ChainedValuesThatKeepGrowingAreRefused) {
    Document document = Document::from_bytes(docx_with_body("<w:p><w:r><w:t>[[K0]]</w:t></w:r></w:p>"));
    docx::Replacements doubling;
    // Each key turns into two copies of the next key's token, so the text doubles at every step.
    // Once K17 is replaced there would be 2^18 = 262144 tokens of 7 bytes, or 1835008 bytes, past
    // the cap of 1048576. Without a cap the forty keys would ask for 2^40 tokens.
    for (int i = 0; i < 40; ++i) {
        doubling.emplace_back("K" + std::to_string(i),
                              "[[K" + std::to_string(i + 1) + "]][[K" + std::to_string(i + 1) + "]]");
    }
    try {
        document.fill_tokens(doubling, 1 << 20);
        FAIL() << "the filled text was not capped";
    } catch (const DocxError& error) {
        EXPECT_NE(std::string(error.what()).find("more than 1048576 bytes"), std::string::npos) << error.what();
    }
}

TEST(DocxKit, RefusesArchivesOverTheLimitsAndPackagesThatAreNoDocx) {
    // Fifty mebibytes of zeros deflate to a tiny archive, far beyond the default ratio of 250.
    const std::string zeros(50 * 1024 * 1024, '\0');
    const std::string bomb = docx::write_zip({{"word/document.xml", zeros}});
    std::vector<docx::ZipEntry> many;
    // Twenty tiny parts break a limit on the number of entries, and with a limit of 100 bytes also
    // the one on the archive's size, without being large in themselves.
    for (int i = 0; i < 20; ++i) {
        many.push_back({"part" + std::to_string(i), "x"});
    }
    const std::string word_ns = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
    struct Case {
        std::string name;
        std::string bytes;
        docx::ArchiveLimits limits;
        std::string expected;
    };
    // A case tightens one limit at most, so the message shows which rule refused it. In "total"
    // each part has 3000 bytes and would fit alone; their sum of 6000 exceeds 5000. The last two
    // cases part broken XML from sound XML with the wrong root.
    const std::vector<Case> cases = {
        {"bomb", bomb, {}, "unpacks more than 250 times"},
        {"entries", docx::write_zip(many), {.max_entries = 10}, "more than 10 entries"},
        {"total",
         docx::write_zip({{"a", std::string(3000, 'a')}, {"b", std::string(3000, 'b')}}),
         {.max_unpacked_bytes = 5000},
         "unpacks to more than 5000 bytes"},
        {"archive size", docx::write_zip(many), {.max_archive_bytes = 100}, "larger than 100 bytes"},
        {"not a zip", "plain text, not an archive", {}, "not a zip archive"},
        {"no main part", docx::write_zip({{"other.xml", "<a/>"}}), {}, "no main document part"},
        {"not xml", docx::write_zip({{"word/document.xml", "<w:document"}}), {}, "not well-formed XML"},
        {"not word", docx::write_zip({{"word/document.xml", "<sheet/>"}}), {}, "no word-processing document"},
    };
    for (const Case& c : cases) {
        try {
            Document::from_bytes(c.bytes, c.limits);
            // ADD_FAILURE records the case and lets the loop go on to the next one.
            ADD_FAILURE() << c.name << " was read";
        } catch (const DocxError& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << c.name << ": " << error.what();
        }
    }
    // Entities declared in a DTD are never expanded.
    const std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY lol "lollollol">]><w:document )" +
                               word_ns + "><w:body><w:p><w:r><w:t>&lol;</w:t></w:r></w:p></w:body></w:document>";
    const docx::BodyText text = Document::from_bytes(docx::write_zip({{"word/document.xml", laughs}})).body_text();
    // The document is still accepted and its paragraph counted; what matters is that the entity's
    // value does not appear in the text.
    ASSERT_EQ(text.paragraphs.size(), 1u);
    EXPECT_EQ(text.paragraphs[0].find("lollollol"), std::string::npos);
}

TEST(DocxKit, DeeplyNestedMarkupIsReadWithoutExhaustingTheStack) {
    // A reader that called itself once per level would need 200000 nested stack frames here.
    const std::string nested =
        irvo::test::repeat("<w:ins>", 200000) + "<w:r><w:t>deep</w:t></w:r>" + irvo::test::repeat("</w:ins>", 200000);
    // The markup is 3 million bytes of two repeated tags and compresses extremely well. The ratio
    // limit is raised so that the test reaches the reader and is not stopped as an oversized
    // archive.
    const docx::BodyText text =
        Document::from_bytes(docx_with_body("<w:p>" + nested + "</w:p>"), {.max_ratio = 100000}).body_text();
    EXPECT_EQ(text.paragraphs, std::vector<std::string>{"deep"});
}

}  // namespace
}  // namespace irvo::documents_test
