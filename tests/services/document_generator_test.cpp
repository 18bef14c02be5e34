/*
 * Runs the document tool and the functions beneath it for real, then checks three kinds of
 * evidence: the JSON answer, the lines printed, and the files left in the generated-documents
 * folder. The PDFs and DOCX files are read back with separate readers, so a file that exists but
 * holds the wrong text also fails. Tests share the generated and templates folders and keep apart
 * by using different file names; the convert test, which depends on which DOCX is newest, clears
 * the old ones first. Expected failures go through failure_of, which turns an exception into its
 * text for comparison. The last tests change PATH to hide or replace LibreOffice.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/text/lines.h"
#include "common/text/white_space.h"
#include "embrix/services/documents/documents_internal.h"
#include "tests/services/document_fixtures.h"
#include "tests/support/printed_lines.h"
#include "tests/support/scoped_env.h"

namespace irvo::documents_test {
namespace {

using irvo::test::printed_lines;
using services::DocumentError;
using services::DocumentToolArgs;
using services::run_document_tool;

// Leaving base out keeps output_basename unset, which is how a test reaches the tool's default
// name.
DocumentToolArgs body(std::string text, std::optional<std::string> base = std::nullopt) {
    DocumentToolArgs args;
    args.body_text = std::move(text);
    args.output_basename = std::move(base);
    return args;
}

// Runs the tool and answers the failure's text ("" when it succeeded).
template <typename Call>
std::string failure_of(Call&& call) {
    // Success and an exception with an empty text give the same answer, so tests compare against a
    // specific text. Something thrown that is not a std::exception passes through and fails the
    // test.
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// A template with a token split over two differently formatted runs, a table and a header.
void write_template(const std::string& name) {
    // The token [[CLIENT]] is cut into "[[CLI" in a bold run and "ENT]]" in a plain one, so a
    // search within single text nodes would miss it. The header holds the same token to show which
    // parts of the package filling reaches.
    irvo::test::write_file(
        templates_dir() / name,
        docx_with_body(
            R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Offer for [[CLI</w:t></w:r><w:r><w:t>ENT]]</w:t></w:r></w:p>)"
            R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Price: [[PRICE]]</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)",
            "Header [[CLIENT]]"));
}

TEST(DocumentGenerator, CreateWritesDocxAndPdfAndListsWhatTheFormatAsks) {
    // One requested format with the outcome it should have: the format named in the answer, the
    // files listed in order, and whether the "[DOCX CREATE]" line is printed.
    struct Case {
        std::optional<std::string> format;
        std::string answered;
        std::vector<std::string> listed;
        bool docx_line;
    };
    // The format is matched without regard to case, and an absent, empty or unknown one is
    // answered as "docx". The unknown "txt" differs from the other two in one way: its DOCX is
    // written and listed, but no "[DOCX CREATE]" line is printed.
    const std::vector<Case> cases = {
        {"PDF", "pdf", {"fmt1.pdf"}, true},          {"both", "both", {"fmt1.docx", "fmt1.pdf"}, true},
        {"docx", "docx", {"fmt1.docx"}, true},       {"txt", "docx", {"fmt1.docx"}, false},
        {std::nullopt, "docx", {"fmt1.docx"}, true}, {"", "docx", {"fmt1.docx"}, true},
    };
    for (const Case& c : cases) {
        // All cases write the same base name, so the files of the previous case must go first;
        // otherwise the existence check below could pass on a leftover.
        fs::remove(generated_dir() / "fmt1.docx");
        fs::remove(generated_dir() / "fmt1.pdf");
        Json result;
        // The call runs inside the capture, and result is filled by reference so that both the
        // answer and the printed lines can be checked afterwards.
        const auto lines =
            printed_lines([&] { result = run_document_tool("CREATE", c.format, body("Hello", "fmt1")); });
        EXPECT_EQ(result["ok"], true);
        EXPECT_EQ(result["action"], "create");
        EXPECT_EQ(result["format"], c.answered) << c.format.value_or("<absent>");
        std::vector<std::string> listed;
        for (const Json& file : result["files"]) {
            listed.push_back(file["filename"]);
            EXPECT_EQ(file["path"], (generated_dir() / file["filename"].get<std::string>()).string());
        }
        EXPECT_EQ(listed, c.listed) << c.format.value_or("<absent>");
        EXPECT_TRUE(fs::exists(generated_dir() / "fmt1.docx"));  // the DOCX is always written
        const std::string docx_line = "[DOCX CREATE] output=" + (generated_dir() / "fmt1.docx").string();
        // Compares presence with the expected flag, so the check fails both when the line is
        // missing and when it is printed unexpectedly.
        EXPECT_EQ(std::find(lines.begin(), lines.end(), docx_line) != lines.end(), c.docx_line)
            << c.format.value_or("<absent>");
    }
    // "edit" behaves as "create"; the base name defaults to "document".
    const Json edited = run_document_tool("edit", "pdf", body("Text"));
    // The answer keeps the action's own name "edit", although the work done is that of "create".
    EXPECT_EQ(edited["action"], "edit");
    EXPECT_EQ(edited["files"][0]["filename"], "document.pdf");
    EXPECT_TRUE(fs::exists(generated_dir() / "document.docx"));
}

TEST(DocumentGenerator, BodyTextBecomesOneDocxParagraphPerBlockEndingInABreak) {
    // Each call overwrites the same blocks.docx, so the checks that read the file directly see the
    // text of the latest call. Moving them past another call would change what they test.
    const auto paragraphs_of = [](const std::string& text) {
        const fs::path path = services::create_docx_from_body_text(text, "blocks");
        return docx::Document::open(path).body_text().paragraphs;
    };
    // A pair of line feeds ends a block. In "a\n\n\nb" the first pair splits off "a" and leaves
    // "\nb", whose empty first line becomes a break: "a\n" and "\nb\n". With four feeds there are
    // two pairs, so an empty block stands between them and becomes "\n".
    EXPECT_EQ(paragraphs_of("a\n\n\nb"), (std::vector<std::string>{"a\n", "\nb\n"}));
    // Must come before the next call, which replaces the file. LibreOffice shows the paragraph
    // ends as well as the breaks, hence the trimming.
    EXPECT_EQ(trim(libreoffice_text(generated_dir() / "blocks.docx")), "a\n\n\nb");
    EXPECT_EQ(paragraphs_of("a\n\n\n\nb"), (std::vector<std::string>{"a\n", "\n", "b\n"}));
    const std::string main = part_text(generated_dir() / "blocks.docx", "word/document.xml");
    // Every line is its own run followed by a run holding the break.
    EXPECT_NE(main.find(R"(<w:p><w:r><w:t xml:space="preserve">a</w:t></w:r><w:r><w:br/></w:r></w:p>)"),
              std::string::npos)
        << main;
}

TEST(DocumentGenerator, BodyTextPdfLaysOutMarkedLinesOnLetterPages) {
    // Mixes the marks the layout knows with near misses: heading marks of three depths, both
    // bullet forms, numbered items, a number with nothing after it, and runs of blank lines. The
    // tags and ampersands must come out as typed instead of being taken for markup.
    const std::string text =
        "# Report & <Summary>\n## Section one\nA body line with <b>tags</b> & ampersands.\n\n"
        "- first\n\u2022 second\n1) milk\n2. eggs\n10. ten\n1.\n***\n* * *\n### Sub\n\n\n   \n\n# Second title";
    std::vector<std::string> lines;
    const auto printed = printed_lines([&] { services::create_pdf_from_body_text(text, "layout"); });
    const fs::path pdf = generated_dir() / "layout.pdf";
    EXPECT_EQ(printed, std::vector<std::string>{"[PDF CREATE] output=" + pdf.string()});
    // The size is 612 by 792 points, which is 8.5 by 11 inches at 72 points to the inch. The cut
    // after 16 characters keeps the first letter of the paper name and drops the rest.
    EXPECT_EQ(pdf_info(pdf, "Page size").substr(0, 16), "612 x 792 pts (l");
    EXPECT_EQ(pdf_info(pdf, "Pages"), "1");
    // Blank lines and indentation are dropped, so the comparison covers the text and its order and
    // leaves the spacing free.
    for (const std::string& line : splitlines(pdf_text(pdf))) {
        if (!trim(line).empty()) {
            lines.push_back(trim(line));
        }
    }
    // The line "***" draws a rule and no text; "* * *" is a body line (poppler closes its narrow gaps).
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Report & <Summary>", "Section one",
                                        "A body line with <b>tags</b> & ampersands.", "\u2022 first", "\u2022 second",
                                        "1) milk", "2. eggs", "10. ten", "1.", "***", "Sub", "Second title"}));
}

TEST(DocumentGenerator, LongBodiesFlowOntoFurtherPagesInOrder) {
    std::string text;
    for (int i = 1; i <= 400; ++i) {
        text += "Line number " + std::to_string(i) + " of the long body.\n";
    }
    text += std::string(20000, 'w');  // one unbroken word wraps at the text width
    services::create_pdf_from_body_text(text, "long");
    const fs::path pdf = generated_dir() / "long.pdf";
    const int pages = std::stoi(pdf_info(pdf, "Pages"));
    // A lower bound instead of an exact count, so small changes to spacing or fonts do not break
    // the test.
    EXPECT_GE(pages, 10);
    const std::string extracted = pdf_text(pdf);
    // Each search starts at the previous hit, so a line that came out before its predecessor would
    // not be found. The " of" after the number keeps "Line number 1" from matching "Line number
    // 10".
    std::size_t at = 0;
    for (int i = 1; i <= 400; ++i) {
        at = extracted.find("Line number " + std::to_string(i) + " of", at);
        ASSERT_NE(at, std::string::npos) << i;
    }
    // Wrapping cuts the long word into many lines, so its letters are counted one by one. The
    // numbered lines contain no "w", which makes exactly 20000 the right total: nothing lost at a
    // line or page end and nothing drawn twice.
    std::size_t ws = 0;
    for (const char c : extracted) {
        ws += c == 'w' ? 1 : 0;
    }
    EXPECT_EQ(ws, 20000u);
}

TEST(DocumentGenerator, OutputNamesArePlainFileNames) {
    const fs::path outside = generated_dir().parent_path();
    // Covers a climb out of the folder, an absolute path, both kinds of slash, the two dot names
    // and an embedded NUL. The last one is built with an explicit length of 5, since a plain
    // literal would end at the NUL and become the harmless name "nul".
    for (const std::string& base :
         std::vector<std::string>{"../escape", "/tmp/abs", "a/b", "a\\b", ".", "..", std::string("nul\0x", 5)}) {
        const std::string failure = failure_of([&] { run_document_tool("create", "both", body("x", base)); });
        EXPECT_NE(failure.find("plain file name"), std::string::npos) << base << ": " << failure;
        // The function beneath the tool must refuse the name as well, because it can be called
        // without going through run_document_tool.
        EXPECT_NE(failure_of([&] { services::create_pdf_from_body_text("x", base); }).find("plain file name"),
                  std::string::npos);
    }
    // A refusal must come before anything is written, so the places these names point to are
    // checked too.
    EXPECT_FALSE(fs::exists(outside / "escape.docx"));
    EXPECT_FALSE(fs::exists("/tmp/abs.docx"));
}

TEST(DocumentGenerator, FailuresCarryTheToolsTexts) {
    // An empty body counts as a missing one.
    EXPECT_EQ(failure_of([] { run_document_tool("create", "pdf", body("")); }),
              "body_text is required for action='create' or 'edit'");
    EXPECT_EQ(failure_of([] { run_document_tool("template", "docx"); }),
              "template_name is required for action='template'");
    // The action appears in lower case in the message, as it was compared.
    EXPECT_EQ(failure_of([] { run_document_tool("Publish", "pdf"); }),
              "Unsupported document_tool action for this build: 'publish'");
    // A name that holds an apostrophe is put in double quotes, other names in single quotes.
    EXPECT_EQ(failure_of([] { run_document_tool("it's", "pdf"); }),
              "Unsupported document_tool action for this build: \"it's\"");
    // An absent action is reported like an empty one.
    EXPECT_EQ(failure_of([] { run_document_tool(std::nullopt, std::nullopt); }),
              "Unsupported document_tool action for this build: ''");
}

TEST(DocumentGenerator, FillsATemplateFromTheTemplatesFolder) {
    write_template("Plan.docx");
    const auto lines = printed_lines([] {
        // Without a base name the output takes the template's stem plus "-filled", so Plan.docx
        // gives Plan-filled.docx.
        const fs::path out = services::fill_template_document("Plan.docx", {{"CLIENT", "Ann & Co"}, {"PRICE", "10"}});
        EXPECT_EQ(out, generated_dir() / "Plan-filled.docx");
    });
    const fs::path out = generated_dir() / "Plan-filled.docx";
    EXPECT_EQ(lines, std::vector<std::string>{"[TEMPLATE FILL] template=Plan.docx -> output=" + out.string()});
    const docx::BodyText text = docx::Document::open(out).body_text();
    // The two runs that held the halves of the token read back as one filled text, and the
    // ampersand in the value survives being stored as XML.
    EXPECT_EQ(text.paragraphs, std::vector<std::string>{"Offer for Ann & Co"});
    EXPECT_EQ(text.tables[0].rows[0][0], "Price: 10");
    // Filling covers the body and its tables; the header keeps its token.
    EXPECT_NE(part_text(out, "word/header1.xml").find("Header [[CLIENT]]"), std::string::npos);
    // A second, independent reader guards against a file that the project's own reader accepts but
    // a word processor does not.
    const std::string read_by_libreoffice = libreoffice_text(out);
    EXPECT_NE(read_by_libreoffice.find("Offer for Ann & Co"), std::string::npos) << read_by_libreoffice;
    EXPECT_NE(read_by_libreoffice.find("Price: 10"), std::string::npos) << read_by_libreoffice;

    // The tool lists the DOCX; an explicit base name is used as written.
    DocumentToolArgs args;
    args.template_name = "Plan.docx";
    // The extension is added without looking for one already there, which gives
    // "client-42.docx.docx". The replacements are left unset here, and the tool accepts that.
    args.output_basename = "client-42.docx";
    const Json result = run_document_tool("template", "docx", args);
    EXPECT_EQ(result["files"][0]["filename"], "client-42.docx.docx");
}

TEST(DocumentGenerator, TemplatesOutsideTheTemplatesFolderAreNotFound) {
    TempDirectory elsewhere;
    irvo::test::write_file(elsewhere.path() / "secret.docx", docx_with_body("<w:p/>"));
    // The link lies inside the templates folder but leads out of it, so checking the name alone
    // would let it through. create_symlink throws if the link already exists, so the test needs a
    // folder without one from an earlier run.
    fs::create_symlink(elsewhere.path() / "secret.docx", templates_dir() / "linked.docx");
    // A directory whose name ends in .docx shows that existing under the right name is not enough.
    fs::create_directories(templates_dir() / "folder.docx");
    for (const std::string& name :
         std::vector<std::string>{"missing.docx", "../secret.docx", (elsewhere.path() / "secret.docx").string(),
                                  "linked.docx", "folder.docx", "sub/x.docx", ".", ".."}) {
        // All these names give the same text, so the caller cannot tell a missing file from a
        // refused one. For the absolute name the path operator discards the left side, so the
        // expected message holds just that absolute path.
        EXPECT_EQ(failure_of([&] { services::fill_template_document(name, {}); }),
                  "Template not found: " + (templates_dir() / name).string())
            << name;
    }
    write_template("Good.docx");
    // The template itself is good here, so the refusal can come only from the output name.
    EXPECT_NE(failure_of([] { services::fill_template_document("Good.docx", {}, "../out"); }).find("plain file name"),
              std::string::npos);
    irvo::test::write_file(templates_dir() / "Broken.docx", "not a zip");
    EXPECT_NE(failure_of([] { services::fill_template_document("Broken.docx", {}); }).find("not a zip archive"),
              std::string::npos);
    // A template that cannot be opened must leave no output behind.
    EXPECT_FALSE(fs::exists(generated_dir() / "Broken-filled.docx"));
}

TEST(DocumentGenerator, TemplateAsPdfKeepsTheFilledDocxAndListsThePdf) {
    write_template("Quote.docx");
    DocumentToolArgs args;
    args.template_name = "Quote.docx";
    args.replacements = docx::Replacements{{"CLIENT", "Bea"}, {"PRICE", "99"}};
    const Json pdf_only = run_document_tool("template", "pdf", args);
    EXPECT_EQ(pdf_only["format"], "pdf");
    ASSERT_EQ(pdf_only["files"].size(), 1u);
    EXPECT_EQ(pdf_only["files"][0]["filename"], "Quote-filled.pdf");
    // The filled DOCX stays on disk although the answer lists the PDF alone.
    EXPECT_TRUE(fs::exists(generated_dir() / "Quote-filled.docx"));
    const std::string text = pdf_text(generated_dir() / "Quote-filled.pdf");
    EXPECT_NE(text.find("Offer for Bea"), std::string::npos) << text;
    EXPECT_NE(text.find("Price: 99"), std::string::npos) << text;

    // This run uses the same names again, so it also shows that existing outputs are replaced
    // without complaint. The DOCX is listed before the PDF.
    const Json both = run_document_tool("template", "both", args);
    EXPECT_EQ(both["files"][0]["filename"], "Quote-filled.docx");
    EXPECT_EQ(both["files"][1]["filename"], "Quote-filled.pdf");
}

TEST(DocumentGenerator, ConvertTakesTheNewestGeneratedDocxOrANamedOneInsideTheFolder) {
    // DOCX files from other tests would make both the "nothing to convert" error and the choice of
    // the newest depend on which tests ran before.
    for (const auto& entry : fs::directory_iterator(generated_dir())) {
        if (entry.path().extension() == ".docx") {
            fs::remove(entry.path());
        }
    }
    EXPECT_EQ(
        failure_of([] { run_document_tool("convert", "pdf"); }),
        "No DOCX files found to convert in generated_docs. Generate a document first, then ask me to convert it.");

    services::create_docx_from_body_text("older text", "older");
    services::create_docx_from_body_text("newer text", "newer");
    // Two files written in quick succession can carry the same time stamp. Setting one an hour
    // back makes the newest certain.
    fs::last_write_time(generated_dir() / "older.docx", fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The format is given as "docx", yet the answer below says "pdf": convert has one target
    // whatever is asked.
    const Json newest = run_document_tool("Convert", "docx");
    EXPECT_EQ(newest["action"], "convert");
    EXPECT_EQ(newest["format"], "pdf");
    EXPECT_EQ(newest["files"][0]["path"], (generated_dir() / "newer.pdf").string());
    EXPECT_NE(pdf_text(generated_dir() / "newer.pdf").find("newer text"), std::string::npos);

    DocumentToolArgs named;
    named.source_files = std::vector<std::string>{(generated_dir() / "older.docx").string()};
    // A base name has no effect on convert; the PDF takes the stem of its source, here older.pdf.
    named.output_basename = "ignored";
    EXPECT_EQ(run_document_tool("convert", "pdf", named)["files"][0]["filename"], "older.pdf");

    TempDirectory elsewhere;
    // The copy is a genuine DOCX, so its location is the one thing left to refuse it for.
    irvo::test::write_file(elsewhere.path() / "outside.docx", irvo::test::read_file(generated_dir() / "older.docx"));
    irvo::test::write_file(generated_dir() / "notes.txt", "text");
    // Each expected text is compared as a beginning, because the last message goes on after its
    // colon.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {(generated_dir() / "none.docx").string(),
         "Source file not found for convert: " + (generated_dir() / "none.docx").string()},
        {(generated_dir() / "notes.txt").string(), "Only DOCX \u2192 PDF conversion is supported for now."},
        {(elsewhere.path() / "outside.docx").string(),
         "Only documents in the generated-documents folder can be converted: "},
    };
    for (const auto& [source, expected] : refused) {
        DocumentToolArgs args;
        args.source_files = std::vector<std::string>{source};
        EXPECT_EQ(failure_of([&] { run_document_tool("convert", "pdf", args); }).substr(0, expected.size()), expected);
    }
    // The converter must not have run on the outside file, so no PDF may lie beside it.
    EXPECT_FALSE(fs::exists(elsewhere.path() / "outside.pdf"));
}

TEST(DocumentGenerator, AFailedConversionNeverCountsAnOlderPdf) {
    irvo::test::write_file(generated_dir() / "damaged.docx", "this is not a word document");
    // An old PDF already sits where the new one is expected. A check that merely asks whether the
    // file exists after the run would report success.
    irvo::test::write_file(generated_dir() / "damaged.pdf", "%PDF-1.4 stale");
    const std::string failure = failure_of([] { services::convert_docx_to_pdf(generated_dir() / "damaged.docx"); });
    // Searching backwards from position 0 can match at the very start alone, so this tests that
    // the message begins with the expected text; more may follow.
    EXPECT_EQ(failure.rfind("The DOCX-to-PDF converter did not produce a PDF at the expected location: " +
                                (generated_dir() / "damaged.pdf").string(),
                            0),
              0u)
        << failure;
    // The failed run must neither delete nor overwrite the earlier file.
    EXPECT_EQ(irvo::test::read_file(generated_dir() / "damaged.pdf"), "%PDF-1.4 stale");
}

TEST(DocumentGenerator, WithoutLibreOfficeConversionsSayTheConverterIsMissing) {
    services::create_docx_from_body_text("text", "noconv");
    TempDirectory empty_path;
    irvo::test::ScopedEnv env;
    // An empty folder as the whole PATH makes LibreOffice impossible to find, even on a machine
    // that has it.
    env.set("PATH", empty_path.path().string());
    const std::string failure = failure_of([] { services::convert_docx_to_pdf(generated_dir() / "noconv.docx"); });
    EXPECT_NE(failure.find("converter is missing"), std::string::npos) << failure;
    EXPECT_NE(failure.find("apt-get install libreoffice-writer-nogui"), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(generated_dir() / "noconv.pdf"));
}

TEST(DocumentGenerator, AtMostTwoConversionsRunAtOnce) {
    // A stand-in converter that records how many of its runs overlap, then writes a PDF.
    TempDirectory bin;
    const fs::path log = bin.path() / "overlap.log";
    // The loop remembers whether the previous argument was --outdir and then takes the current one
    // as the output folder; the last argument is the source. For "--outdir /x f.docx" the script
    // writes /x/f.pdf. The sleep between the two log lines holds each run open long enough for
    // others to overlap it.
    irvo::test::write_file(bin.path() / "soffice",
                           "#!/bin/sh\n"
                           "for a in \"$@\"; do prev=$out_next; out_next=; [ \"$prev\" = 1 ] && out=$a; "
                           "[ \"$a\" = --outdir ] && out_next=1; src=$a; done\n"
                           "echo start >> " +
                               log.string() + "\nsleep 0.4\necho end >> " + log.string() +
                               "\n"
                               "printf '%%PDF-1.4 stand-in' > \"$out/$(basename \"$src\" .docx).pdf\"\n");
    // The file is written as plain text and cannot be started until it is executable.
    fs::permissions(bin.path() / "soffice", fs::perms::owner_all);
    irvo::test::ScopedEnv env;
    env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
    // The sources are made beforehand, so the threads do nothing but convert and reach the limit
    // together.
    for (int i = 0; i < 5; ++i) {
        services::create_docx_from_body_text("text", "parallel" + std::to_string(i));
    }
    std::vector<std::thread> threads;
    std::atomic<int> converted{0};
    for (int i = 0; i < 5; ++i) {
        // An exception leaving a thread ends the whole program, so a failing conversion here shows
        // up as a crash, not as a failed check.
        threads.emplace_back([i, &converted] {
            services::convert_docx_to_pdf(generated_dir() / ("parallel" + std::to_string(i) + ".docx"));
            ++converted;
        });
    }
    // Joining comes before the log is read, and before env and bin go out of scope while a
    // conversion might still need them.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(converted, 5);
    // Replays the log as a running count: "start" adds one, "end" takes one away. The sequence
    // start, start, end, start gives 1, 2, 1, 2 and so a peak of 2.
    int running = 0;
    int most = 0;
    for (const std::string& line : splitlines(irvo::test::read_file(log))) {
        running += line == "start" ? 1 : -1;
        most = std::max(most, running);
    }
    // Exactly 2, not at most 2: a value of 1 would mean that conversions had been serialised, 3 or
    // more that the limit did not hold.
    EXPECT_EQ(most, 2);
}

}  // namespace
}  // namespace irvo::documents_test
