/*
 * Checks that maybe_filename_hint gives the first piece of the text shaped like a file name, or
 * nullopt if there is none, on fixed texts and against a plain expression on random ones. Shape
 * alone decides, so "1.5" counts.
 */
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tarvel/routing/uncalled/uncalled.h"
#include "common/regex/regex.h"
#include "common/text/white_space.h"
#include "tests/routing/random_text.h"

namespace {

using irvo::routing::maybe_filename_hint;

TEST(MaybeFilenameHint, Examples) {
    // A colon cannot be part of a hint, so the https address gives one from its slashes on. "e.g.
    // this" gives "e.g" because the last dot of a hint must have a letter or digit after it.
    const struct {
        std::string_view text;
        std::optional<std::string> hint;
    } cases[] = {
        {"", std::nullopt},
        {" \n\t\xE3\x80\x80", std::nullopt},
        {"hello there", std::nullopt},
        {"trailing.", std::nullopt},
        {".hidden", std::nullopt},
        {"open notes.txt then plan.md", "notes.txt"},
        {"version 1.5 is out", "1.5"},
        {"e.g. this", "e.g"},
        {"file.abcdefghij", "file.abcdefgh"},
        {"see https://example.com/docs/readme.md", "//example.com/docs/readme.md"},
        {"src\\main.py", "src\\main.py"},
        {"../lib/a-b_c.TSX!", "../lib/a-b_c.TSX"},
        {"..hidden", "..hidden"},
        {"\xC3\x9C"
         "BER.txt",
         "BER.txt"},  // "ÜBER.txt": only ASCII letters count
        {"Report.PDF", "Report.PDF"},
        {"notes.t\xC3\xA9st", "notes.t"},
        {"  main.py  ", "main.py"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(maybe_filename_hint(c.text), c.hint) << "'" << c.text << "'";
    }
}

TEST(MaybeFilenameHint, AgreesWithThePlainExpression) {
    // At least one character must come before the last dot: ".hidden" fails, while in "..hidden"
    // the first dot fills that place. The ending stops after eight characters, which the
    // ten-letter piece below runs past.
    static const irvo::Regex plain(R"re(([A-Za-z0-9_\-./\\]+\.[A-Za-z0-9]{1,8}))re");
    routing_test::RandomText random({"a", "Z", "9", ".", "..", "/", "\\", "-", "_", " ", "\xC3\xA9", "!", "abcdefghij"},
                                    9);
    for (int sample = 0; sample < 30000; ++sample) {
        const std::string text = random.next();
        std::optional<std::string> expected;
        if (const auto m = plain.search(irvo::trim(text))) expected = m->str(0);
        ASSERT_EQ(maybe_filename_hint(text), expected) << "'" << text << "'";
    }
}

}  // namespace
