/*
 * Runs the chat file tool by name with JSON arguments and checks both the answer and what lands in
 * the generated files folder. Writes go through a helper that keeps the tool's printed lines out
 * of the test output, and the stored files are then read back as text, PDF text or DOCX XML. The
 * tests share that folder but use different conversation numbers, so the exact listings and counts
 * of one do not depend on files written by another. A new test needs a number of its own for the
 * same reason.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tarvel/filetools/file_tools_internal.h"
#include "tarvel/filetools/filetools.h"
#include "common/regex/regex.h"
#include "tests/services/document_fixtures.h"
#include "tests/support/printed_lines.h"

namespace irvo::documents_test {
namespace {

using filetools::_run_chat_file_tool;

// The lines the tool prints while writing are captured and dropped here. A test that checks those
// lines has to call the tool itself inside printed_lines.
Json write(std::int64_t conversation_id, const Json& arguments) {
    Json result;
    irvo::test::printed_lines([&] { result = _run_chat_file_tool("write_chat_file", conversation_id, arguments); });
    return result;
}

Json listed(std::int64_t conversation_id) {
    return _run_chat_file_tool("list_chat_files", conversation_id, Json::object());
}

// The stored names of a listing, sorted.
std::vector<std::string> full_names(const Json& listing) {
    std::vector<std::string> names;
    for (const Json& file : listing.at("files")) {
        names.push_back(file.at("full_name").get<std::string>());
    }
    // Sorted so that the comparisons do not depend on the order in which the tool lists files.
    std::sort(names.begin(), names.end());
    return names;
}

// The paragraph styles of a DOCX body in order ("" for the default style), with each paragraph's text.
std::vector<std::pair<std::string, std::string>> styled_paragraphs(const fs::path& docx) {
    const std::string xml = part_text(docx, "word/document.xml");
    std::vector<std::pair<std::string, std::string>> paragraphs;
    // Dot-all lets a paragraph run over several lines, and the lazy group ends it at the first
    // closing tag; a greedy one would swallow the whole body as one paragraph.
    const Regex paragraph(R"(<w:p>(.*?)</w:p>)", Regex::kDotAll);
    const Regex style(R"re(<w:pStyle w:val="([^"]*)"\s*/>)re");
    // Attributes on the text tag are accepted after a space, so longer tag names that also begin
    // with w:t do not match.
    const Regex text(R"(<w:t(?: [^>]*)?>([^<]*)</w:t>)");
    for (const Match& match : paragraph.find_iter(xml)) {
        const std::string body = match.str(1);
        const auto style_match = style.search(body);
        // Takes the first text element of the paragraph, which is enough where a line is written
        // as one run; a paragraph without text gives "".
        const auto text_match = text.search(body);
        paragraphs.emplace_back(style_match ? style_match->str(1) : "", text_match ? text_match->str(1) : "");
    }
    return paragraphs;
}

TEST(ChatFileTool, WritesUnderTheConversationsSafeNameOrAnswersWhyNot) {
    const std::string docx_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    struct Case {
        std::int64_t conversation;
        Json arguments;
        std::string stored;  // "" for a refusal
        std::string type_or_error;
    };
    // The names holding a NUL are built with their length (11 and 5), since a plain literal would
    // end at the NUL. In the first case the space and both brackets turn into underscores one for
    // one, which is why "Report (final)" gives two underscores in the middle and one at the end.
    // Outer spaces of a name are trimmed and a PDF extension is lowered. Content of spaces alone
    // is accepted, while a name of spaces alone is refused. Content of the wrong type is reported
    // differently for DOCX than for text.
    const std::vector<Case> cases = {
        {42,
         {{"filename", "My Report (final).docx"}, {"content", "text"}},
         "chat_42_My_Report__final_.docx",
         docx_type},
        {7, {{"filename", "../notes.txt"}, {"content", "text"}}, "chat_7_.._notes.txt", "text/plain"},
        // A NUL is one more character that is no letter: the name stays one name in the folder.
        {7, {{"filename", std::string("..\0/pwn.txt", 11)}, {"content", "text"}}, "chat_7_..__pwn.txt", "text/plain"},
        {7, {{"filename", std::string("b\0.py", 5)}, {"content", "text"}}, "chat_7_b_.py", "text/plain"},
        {7, {{"filename", " Café Ünïcode/x\\y.md "}, {"content", "   "}}, "chat_7_Café_Ünïcode_x_y.md", "text/plain"},
        // Letters keep their marks, as upload names keep them: Hindi vowel signs and virama, an
        // accent written apart from its letter.
        {7, {{"filename", "रिपोर्ट.txt"}, {"content", "text"}}, "chat_7_रिपोर्ट.txt", "text/plain"},
        {7, {{"filename", "Cafe\u0301 menu.md"}, {"content", "text"}}, "chat_7_Cafe\u0301_menu.md", "text/plain"},
        {7, {{"filename", "plain-name_1.txt"}, {"content", "text"}}, "chat_7_plain-name_1.txt", "text/plain"},
        // Symbols, punctuation, format characters (a right-to-left override) and emoji are not.
        {7,
         {{"filename", "a|b<c>:d*e?\"f\u202Eg\U0001F600.txt"}, {"content", "text"}},
         "chat_7_a_b_c__d_e__f_g_.txt",
         "text/plain"},
        {7, {{"filename", ".pdf"}, {"content", "text"}}, "chat_7_.pdf", "text/plain"},
        {7, {{"filename", "page.html"}, {"content", "<b>x</b>"}}, "chat_7_page.html", "text/plain"},
        {7, {{"filename", "Notes.PDF"}, {"content", "# Notes\nbody"}}, "chat_7_Notes.pdf", "application/pdf"},
        {7, {{"filename", "   "}, {"content", "text"}}, "", "filename is required"},
        {7, {{"content", "text"}}, "", "filename is required"},
        {7, {{"filename", "a.txt"}, {"content", ""}}, "", "content is required"},
        {7, {{"filename", "a.txt"}, {"content", nullptr}}, "", "content is required"},
        {7, {{"filename", "a.txt"}}, "", "content is required"},
        {7, {{"filename", 5}, {"content", "text"}}, "", "std::invalid_argument: filename must be a string"},
        {7, {{"filename", "a.txt"}, {"content", {1}}}, "", "std::invalid_argument: content must be a string"},
        {7, {{"filename", "a.docx"}, {"content", {1}}}, "", "DOCX generation failed: content must be a string"},
    };
    for (const Case& c : cases) {
        const Json result = write(c.conversation, c.arguments);
        if (c.stored.empty()) {
            // The whole answer is compared, so a refusal carries no file name or address.
            EXPECT_EQ(result, Json({{"ok", false}, {"error", c.type_or_error}})) << c.arguments.dump();
            continue;
        }
        EXPECT_EQ(
            result,
            Json({{"ok", true}, {"filename", c.stored}, {"url", "/static/" + c.stored}, {"type", c.type_or_error}}))
            << c.arguments.dump();
        const fs::path file = generated_dir() / c.stored;
        if (c.type_or_error == "text/plain") {
            // A text file holds the content exactly as it was given, even when that is spaces or
            // HTML.
            EXPECT_EQ(irvo::test::read_file(file), c.arguments.at("content"));
        } else if (c.type_or_error == "application/pdf") {
            EXPECT_NE(pdf_text(file).find("Notes"), std::string::npos);
        }
    }
    // No accepted case for conversation 7 is stored under these two names, so finding one would
    // mean that a refused write had left a file.
    EXPECT_FALSE(fs::exists(generated_dir() / "chat_7_a.txt"));
    EXPECT_FALSE(fs::exists(generated_dir() / "chat_7_a.docx"));
    EXPECT_EQ(_run_chat_file_tool("run_shell_command", 7, {{"command", "ls"}}),
              Json({{"ok", false}, {"error", "unknown_tool: run_shell_command"}}));
}

// Long names are cut to the file system's limit at a character, keeping the conversation's
// prefix and the extension that chooses the kind.
TEST(ChatFileTool, LongNamesAreCutToFitKeepingPrefixAndExtension) {
    // One character of three bytes, repeated to 300 bytes, so that a cut at an arbitrary byte
    // could split a character.
    std::string bao;
    for (int i = 0; i < 100; ++i) bao += "\xE6\x8A\xA5";
    // The stored names come to 255 bytes each. The prefix takes 8, so ".txt" and ".pdf" leave 243
    // for the middle, ".md" leaves 244 and ".docx" 242. For the three-byte character 243 is
    // exactly 81 characters, so the cut falls between two of them.
    const struct {
        std::string requested, stored, type;
    } cases[] = {
        {bao + ".txt", "chat_11_" + bao.substr(0, 243) + ".txt", "text/plain"},
        {std::string(300, 'a') + ".md", "chat_11_" + std::string(244, 'a') + ".md", "text/plain"},
        {std::string(300, 'd') + ".docx", "chat_11_" + std::string(242, 'd') + ".docx",
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {std::string(300, 'p') + ".pdf", "chat_11_" + std::string(243, 'p') + ".pdf", "application/pdf"},
    };
    for (const auto& c : cases) {
        const Json result = write(11, {{"filename", c.requested}, {"content", "# Notes\nbody"}});
        EXPECT_EQ(result,
                  Json({{"ok", true}, {"filename", c.stored}, {"url", "/static/" + c.stored}, {"type", c.type}}));
        EXPECT_TRUE(fs::is_regular_file(generated_dir() / c.stored)) << c.stored;
    }
    // One file per case: no two of the cut names fell together, and nothing else was stored for
    // this conversation.
    EXPECT_EQ(listed(11).at("files").size(), std::size(cases));
}

// Requested names that clean to one stored name are stored apart within a conversation, numbered
// in the order they came; writing one of them again replaces its own file and no other.
TEST(ChatFileTool, NamesThatCleanAlikeAreStoredApartAndOnlyTheSameNameReplaces) {
    const std::string docx_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    // The order matters, because the number a name gets depends on those that came before it.
    // Numbers are counted per stored name with its extension: "a b.docx" gets none although six
    // text files share its stem. The last pair collides because the extension is lowered, so
    // "r.PDF" would also be stored as r.pdf and becomes r_2.pdf.
    const struct {
        std::string requested, stored, type;
    } cases[] = {
        {"a b.txt", "chat_31_a_b.txt", "text/plain"},
        {"a_b.txt", "chat_31_a_b_2.txt", "text/plain"},
        {"a?b.txt", "chat_31_a_b_3.txt", "text/plain"},
        {"a/b.txt", "chat_31_a_b_4.txt", "text/plain"},
        {std::string("a\0b.txt", 7), "chat_31_a_b_5.txt", "text/plain"},
        {"a\uFFFDb.txt", "chat_31_a_b_6.txt", "text/plain"},
        {"a b.docx", "chat_31_a_b.docx", docx_type},
        {"a_b.docx", "chat_31_a_b_2.docx", docx_type},
        {"r.pdf", "chat_31_r.pdf", "application/pdf"},
        {"r.PDF", "chat_31_r_2.pdf", "application/pdf"},
    };
    // A file written before requested names were kept is taken by a name that cleans to it.
    irvo::test::write_file(generated_dir() / "chat_31_old_x.txt", "from before");

    // The second round repeats the same requests and must get the same stored names back. If the
    // tool numbered by what is on disk alone, "a b.txt" would move on to a new number instead of
    // replacing its file.
    for (const std::string round : {"first", "second"}) {
        for (const auto& c : cases) {
            // The content names both the round and the expected file, so a write that went to a
            // neighbour's file shows up when the files are read below.
            const Json result = write(31, {{"filename", c.requested}, {"content", round + " " + c.stored}});
            EXPECT_EQ(result,
                      Json({{"ok", true}, {"filename", c.stored}, {"url", "/static/" + c.stored}, {"type", c.type}}))
                << round;
        }
    }
    for (const auto& c : cases) {
        if (c.type == "text/plain") {
            EXPECT_EQ(irvo::test::read_file(generated_dir() / c.stored), "second " + c.stored);
        } else if (c.type == "application/pdf") {
            EXPECT_NE(pdf_text(generated_dir() / c.stored).find("second"), std::string::npos) << c.stored;
        } else {
            EXPECT_NE(part_text(generated_dir() / c.stored, "word/document.xml").find("second " + c.stored),
                      std::string::npos);
        }
    }
    // "old?x.txt" cleans to the name of the file already there and takes it over. From then on
    // that file belongs to this requested name, so "old x.txt", which cleans to the same name, is
    // stored apart with number 2.
    EXPECT_EQ(write(31, {{"filename", "old?x.txt"}, {"content", "replaced"}}).at("filename"), "chat_31_old_x.txt");
    EXPECT_EQ(irvo::test::read_file(generated_dir() / "chat_31_old_x.txt"), "replaced");
    EXPECT_EQ(write(31, {{"filename", "old x.txt"}, {"content", "apart"}}).at("filename"), "chat_31_old_x_2.txt");
    // The ten cases and the two "old" files: the repeated round added none.
    EXPECT_EQ(listed(31).at("files").size(), std::size(cases) + 2);

    // Another conversation's names are its own.
    EXPECT_EQ(write(32, {{"filename", "a_b.txt"}, {"content", "x"}}).at("filename"), "chat_32_a_b.txt");
}

TEST(ChatFileTool, DocxLinesBecomeHeadingsAndParagraphs) {
    // One to three hash marks followed by a space make a heading of that level, and exactly one
    // space is dropped after them, so "#  spaced" keeps its second one. Four marks, or a mark with
    // nothing after it, stay plain text. Blank lines give no paragraph, and the spaces around
    // "plain line" and after "Part" are trimmed.
    const Json result =
        write(8, {{"filename", "outline.docx"},
                  {"content", "# Title\n\n## Part  \n  plain line\n#### four\n#\n#  spaced\n### Three"}});
    ASSERT_EQ(result.at("ok"), true) << result.dump();
    EXPECT_EQ(styled_paragraphs(generated_dir() / "chat_8_outline.docx"),
              (std::vector<std::pair<std::string, std::string>>{{"Heading1", "Title"},
                                                                {"Heading2", "Part"},
                                                                {"", "plain line"},
                                                                {"", "#### four"},
                                                                {"", "#"},
                                                                {"Heading1", " spaced"},
                                                                {"Heading3", "Three"}}));
}

TEST(ChatFileTool, ListsOnlyTheConversationsFilesOnce) {
    // A conversation without files is answered with an empty list, not an error.
    EXPECT_EQ(listed(5), Json({{"ok", true}, {"files", Json::array()}}));
    write(5, {{"filename", "a.txt"}, {"content", "one"}});
    // Written again under the same name, the file must be listed once and with its new size, 5 for
    // "three" instead of 3 for "one".
    write(5, {{"filename", "a.txt"}, {"content", "three"}});
    // A requested name that already looks prefixed still gets the conversation's prefix, so it is
    // stored as chat_5_chat_5_b.md. The listing shows it as "b.md", without either prefix.
    write(5, {{"filename", "chat_5_b.md"}, {"content", "bb"}});
    // The numbers 55 and 50 begin with 5, so a listing that matched "chat_5" without the
    // underscore after it would take in their files too.
    write(55, {{"filename", "other.txt"}, {"content", "x"}});
    write(50, {{"filename", "other.txt"}, {"content", "x"}});
    // Both entries carry the right prefix but are no regular files: a folder and a symbolic link
    // that points outside the folder. Neither may be listed.
    fs::create_directory(generated_dir() / "chat_5_folder");
    fs::create_symlink("/etc/hostname", generated_dir() / "chat_5_link.txt");

    const Json listing = listed(5);
    EXPECT_EQ(full_names(listing), (std::vector<std::string>{"chat_5_a.txt", "chat_5_chat_5_b.md"}));
    for (const Json& file : listing.at("files")) {
        const std::string name = file.at("full_name");
        const Json expected =
            name == "chat_5_a.txt"
                ? Json({{"filename", "a.txt"}, {"full_name", name}, {"url", "/static/" + name}, {"size", 5}})
                : Json({{"filename", "b.md"}, {"full_name", name}, {"url", "/static/" + name}, {"size", 2}});
        EXPECT_EQ(file, expected);
    }
}

TEST(ChatFileTool, FailedWritesLeaveNoFileBehind) {
    // The PDF cannot replace a folder of its name: the content is saved as text instead.
    fs::create_directory(generated_dir() / "chat_9_Report.pdf");
    Json result;
    // Calls the tool directly and not through write(), as the printed lines are checked here.
    const auto lines = irvo::test::printed_lines([&] {
        result = _run_chat_file_tool("write_chat_file", 9, {{"filename", "Report.pdf"}, {"content", "body"}});
    });
    EXPECT_EQ(result, Json({{"ok", true},
                            {"filename", "chat_9_Report.txt"},
                            {"url", "/static/chat_9_Report.txt"},
                            {"type", "text/plain"},
                            {"note", "PDF generation failed, saved as .txt instead"}}));
    // Must hold before going on, since both lines are indexed below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[PDF DEBUG] First 500 chars: body");
    EXPECT_TRUE(lines[1].starts_with("[CHAT FILE] PDF generation failed, falling back to txt: ")) << lines[1];
    EXPECT_EQ(irvo::test::read_file(generated_dir() / "chat_9_Report.txt"), "body");

    // A text file that cannot replace a folder fails whole.
    fs::create_directory(generated_dir() / "chat_9_notes.txt");
    // For a text file there is no simpler kind to fall back to, so the answer is an error that
    // names the file.
    result = write(9, {{"filename", "notes.txt"}, {"content", "text"}});
    EXPECT_EQ(result.at("ok"), false);
    const std::string error = result.at("error");
    EXPECT_TRUE(error.starts_with("std::system_error: ") && error.find("chat_9_notes.txt") != std::string::npos)
        << error;

    // Neither failure left a half-written or temporary file.
    std::set<std::string> names;
    for (const std::string& name : file_names(generated_dir())) {
        // Temporary files are looked for by their leading dot. The folder that keeps the requested
        // names also begins with a dot and is expected to stay, so it is left out.
        if ((name.starts_with(".") && name != filetools::kChatFileNamesFolder) || name.starts_with("chat_9_")) {
            names.insert(name);
        }
    }
    // The PDF and the notes entries are the folders made above, untouched by the failed writes;
    // the one file is the text saved in place of the PDF.
    EXPECT_EQ(names, (std::set<std::string>{"chat_9_Report.pdf", "chat_9_Report.txt", "chat_9_notes.txt"}));
    EXPECT_EQ(full_names(listed(9)), std::vector<std::string>{"chat_9_Report.txt"});
}

}  // namespace
}  // namespace irvo::documents_test
