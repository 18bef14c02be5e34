/*
 * Pins down how three detectors classify a message: as an approval, a rejection or a request for
 * change. Word tables are run through generated variants, then hand-picked examples cover the
 * edges. The approval check also reports whether the message is short, and the rejection check
 * takes that flag as an argument, so a caller has to run the approval check first. Approval and
 * rejection look at the start of the message, while the change check searches the whole text. The
 * last test feeds them broken UTF-8 and megabyte inputs.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tarvel/codeedit/codeedit.h"
#include "tarvel/codeedit/uncalled/uncalled.h"
#include "tests/support/ascii_upper.h"
#include "tests/support/cpu_time.h"

namespace {

using irvo::codeedit::codepack_is_approval;
using irvo::codeedit::codepack_is_change_request;
using irvo::codeedit::codepack_is_rejection;
using irvo::test::ascii_upper;

// Entries stay in lower case, since the tests derive the capital form from them, and short enough
// that the word plus ", thanks" remains under 30 characters.
constexpr std::string_view kApprovalWords[] = {
    "yes", "apply", "do it",  "go ahead", "approved", "confirm", "yep", "yeah",    "sure",     "ok",      "okay",
    "y",   "go",    "run it", "ship it",  "send it",  "execute", "lfg", "lets go", "let's go", "proceed", "continue"};

// A new entry also goes through the endings that must not reject. A phrase such as "no way" would
// fail there, because "no" and a space already reject.
constexpr std::string_view kRejectionWords[] = {"no",        "don't",      "dont", "cancel", "stop",
                                                "nevermind", "never mind", "nope", "nah",    "skip"};

// No entry may still hold another entry once its last letter is cut. "adds" would leave "add",
// which is found, and the check on the shortened word would fail.
constexpr std::string_view kChangeWords[] = {"plan",   "roadmap", "steps",  "implement", "add",  "create",
                                             "build",  "wire",    "hook",   "integrate", "fix",  "refactor",
                                             "rename", "remove",  "delete", "replace",   "move", "update",
                                             "change", "convert", "migrate"};

TEST(CodepackIsApproval, EveryApprovalWordWithEachSeparator) {
    for (const std::string_view word : kApprovalWords) {
        const std::string w(word);
        // The list takes its type from its items, so each must be a std::string; a bare literal
        // among them would not compile. The last item puts a no-break space before the word and an
        // ideographic space after it, which shows that trimming covers Unicode white space too.
        for (const std::string& text : {w, ascii_upper(w), "  " + w + "\t", w + " now", w + ", thanks", w + ".",
                                        "\xC2\xA0" + ascii_upper(w) + ".\xE3\x80\x80"}) {
            EXPECT_TRUE(codepack_is_approval(text).is_approval) << "'" << text << "'";
        }
        // No separator, or a separator that the approval test does not know. ("go ahead!" still
        // approves through "go" and a space.)
        if (word == "go ahead") continue;
        for (const std::string& text : {w + "!", w + "x", w + "\nmore", w + ";", w + "?"}) {
            EXPECT_FALSE(codepack_is_approval(text).is_approval) << "'" << text << "'";
        }
    }
}

TEST(CodepackIsApproval, ExamplesAndShortness) {
    // Approval needs both a leading word and a short message: "sure, but explain..." opens well
    // but is too long. The limit is 30 characters, counted after lower-casing, which is why the
    // "İ" case fails. Its literal is split in two because a hex escape swallows the hex digits
    // behind it, and "a" is one.
    const struct {
        std::string_view text;
        bool approval;
        bool is_short;
    } cases[] = {
        {"yes", true, true},
        {"Yes.", true, true},
        {"   OK   ", true, true},
        {"ok, go ahead", true, true},
        {"do it.", true, true},
        {"y", true, true},
        {"lfg", true, true},
        {"let's go", true, true},
        {"continue", true, true},
        {"yes!", false, true},
        {"yesterday", false, true},
        {"yes\nand then", false, true},
        {"go fix the parser then deploy", true, true},     // 29 characters, "go" + space
        {"go fix the parser then deploy!", false, false},  // 30 characters
        {"sure, but explain the plan first please", false, false},
        {"please go ahead", false, true},  // the word must come first
        {"", false, true},
        {" \t\n", false, true},
        {"\xC3\xA9yes", false, true},  // "éyes"
        {"OKAY", true, true},
        {"ｙｅｓ", false, true},  // full-width letters
        // 29 characters that lower-case into 30 ("İ" becomes "i" + U+0307).
        {"\xC4\xB0"
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         false, false},
    };
    for (const auto& c : cases) {
        // The two results are compared separately because a message can be short without
        // approving, as "yes!" is.
        const auto check = codepack_is_approval(c.text);
        EXPECT_EQ(check.is_approval, c.approval) << "'" << c.text << "'";
        EXPECT_EQ(check.is_short_message, c.is_short) << "'" << c.text << "'";
    }
}

TEST(CodepackIsRejection, EveryRejectionWordWithEachSeparator) {
    for (const std::string_view word : kRejectionWords) {
        const std::string w(word);
        for (const std::string& text : {w, w + " thanks", w + ", wait", ascii_upper(w) + ", WAIT"}) {
            // The same text is tried with both flags: a leading rejection word does not count once
            // the caller says the message is not short.
            EXPECT_TRUE(codepack_is_rejection(text, true)) << "'" << text << "'";
            EXPECT_FALSE(codepack_is_rejection(text, false)) << "'" << text << "' not short";
        }
        // A period ends an approval word but not a rejection word, so "yes." approves while "no."
        // does not reject.
        for (const std::string& text : {w + ".", w + "!", w + "x", w + "\nok"}) {
            EXPECT_FALSE(codepack_is_rejection(text, true)) << "'" << text << "'";
        }
    }
}

TEST(CodepackIsRejection, ExamplesThroughTheTurnsShortness) {
    // "skip it" rejects through "skip" and a space, while "nothing" does not, because "no" is
    // followed by a letter. The long example opens with "no," and would reject if its length were
    // ignored.
    const struct {
        std::string_view message;
        bool rejection;
    } cases[] = {
        {"no", true},         {"No, wait", true},
        {"nope", true},       {"don't", true},
        {"never mind", true}, {"skip it", true},
        {"  Stop  ", true},   {"no.", false},
        {"nothing", false},   {"no, I want the other file moved instead", false},  // not short
        {"yes", false},       {"", false},
        {"  ", false},
    };
    for (const auto& c : cases) {
        // The turn takes shortness from the approval test of the same message.
        const bool is_short = codepack_is_approval(c.message).is_short_message;
        EXPECT_EQ(codepack_is_rejection(c.message, is_short), c.rejection) << "'" << c.message << "'";
    }
}

TEST(CodepackIsChangeRequest, WordsAnywhereAsSubstrings) {
    for (const std::string_view word : kChangeWords) {
        const std::string w(word);
        // "pre" and "ed" are glued on to show that the word needs no boundary on either side:
        // "fix" becomes "prefixed" and still counts.
        for (const std::string& text :
             {w, ascii_upper(w), "please " + w + " it", "pre" + w + "ed", "\xE3\x80\x80" + w + "\xC2\xA0"}) {
            EXPECT_TRUE(codepack_is_change_request(text)) << "'" << text << "'";
        }
        // Without its last character the word is not found.
        const std::string cut = w.substr(0, w.size() - 1);
        EXPECT_FALSE(codepack_is_change_request(cut)) << "'" << cut << "'";
    }
    // "ad d" shows that inner spaces are not dropped before the search, and "àdd" that accents are
    // not folded away. The latter is split into two literals because "dd" would be read as part of
    // the hex escape.
    const struct {
        std::string_view text;
        bool change;
    } cases[] = {
        {"", false},
        {" \t\n ", false},
        {"Make a plan", true},
        {"Steps to reproduce", true},
        {"address this", true},        // holds "add"
        {"what is the prefix", true},  // holds "fix"
        {"what does this do?", false},
        {"explain the parser", false},
        {"ad d", false},
        {"\xC3\xA0"
         "dd",
         false},  // "àdd"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codepack_is_change_request(c.text), c.change) << "'" << c.text << "'";
    }
}

TEST(CodepackDetectors, BadInputNeverThrowsAndStaysFast) {
    // Three of the texts grow with size; the other three are fixed pieces of invalid UTF-8, with
    // stray 0xFF or 0xFE bytes and a 0xC3 that lacks its second byte.
    const auto make_texts = [](std::size_t size) {
        const std::string word(size, 'a');
        return std::vector<std::string>{word,
                                        std::string(size, ' '),
                                        "yes " + word,
                                        "\xFF\xFE"
                                        "yes\xC3",
                                        "no\xFF",
                                        "\xFF no"};
    };
    const auto work = [](const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            // The answers are thrown away here, since only exceptions and time count; the
            // expectations further down check answers.
            EXPECT_NO_THROW({
                (void)codepack_is_approval(text);
                (void)codepack_is_rejection(text, true);
                (void)codepack_is_change_request(text);
            });
        }
    };
    // Fourfold input costs about four times as much when the work is linear and about sixteen
    // times when it is quadratic. A limit of 10 lies between the two and leaves room for timing
    // noise.
    const irvo::test::Growth growth = irvo::test::growth_on_quadrupling(make_texts, work, std::size_t{1} << 18);
    EXPECT_LT(growth.ratio, 10.0) << growth;

    const std::string megabyte_word(1 << 20, 'a');
    const std::string megabyte_space(1 << 20, ' ');
    const std::string megabyte_yes = "yes " + megabyte_word;

    EXPECT_FALSE(codepack_is_approval(megabyte_yes).is_approval);  // not short
    EXPECT_FALSE(codepack_is_approval(megabyte_space).is_approval);
    EXPECT_TRUE(codepack_is_approval(megabyte_space).is_short_message);  // blank is empty
    EXPECT_FALSE(codepack_is_change_request(megabyte_space));
    // The change check has no length limit: the only match sits behind a megabyte of other letters
    // and must still be found.
    EXPECT_TRUE(codepack_is_change_request(megabyte_word + " fix"));
    // Invalid bytes are characters like any other: they are not separators.
    EXPECT_FALSE(codepack_is_approval("yes\xFF").is_approval);
    // The comma right after "no" already settles the answer, so the bad byte behind it changes
    // nothing.
    EXPECT_TRUE(codepack_is_rejection("no, \xFF", true));
}

}  // namespace
