/*
 * Runs the include-layer shell script as a child process and judges it by exit code and stderr
 * text. The real source tree has to pass in silence. The script is then tried on small trees
 * written to a temporary folder: each tree must pass as built, then fail once a single offending
 * include is written into it. That order ties the failure to the one include under test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/process/process.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"

namespace irvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using irvo::test::write_file;

const fs::path kChecker = fs::path(IRVO_SOURCE_DIR) / "scripts" / "check-include-layers.sh";

// Hands back the raw result without judging it, since one caller needs success and another needs a
// failure. Naming bash in argv means the script needs no execute permission.
ProcessResult check_layers(const fs::path& root) {
    ProcessSpec spec;
    spec.argv = {"bash", kChecker.string(), root.string()};
    spec.timeout = 120s;
    return run_process(spec);
}

TEST(IncludeLayers, TheSourceTreeIncludesOnlyDownward) {
    const ProcessResult result = check_layers(IRVO_SOURCE_DIR);
    EXPECT_TRUE(result.ok()) << result.stderr_text;
    // A run that exits with 0 but still prints a complaint fails here.
    EXPECT_EQ(result.stderr_text, "");
}

// A small tree whose includes all run downward, then one file added that breaks the order; the
// include is spelled as written in the file (quoted, angled, or with relative steps).
TEST(IncludeLayers, AnIncludeAgainstTheOrderIsNamedAndFails) {
    struct Case {
        const char* file;
        // Carries its own quotes or angle brackets, because it is pasted unchanged after "#include
        // ".
        const char* include;
        const char* told;
    };
    // Some targets, such as tarvel/app/app.h and common/db/db_scope.h, are never created in the
    // tree, so the script has to judge them by path alone.
    const std::vector<Case> cases = {
        {"tarvel/storage/up.cpp", R"("tarvel/chat/chat.h")", "tarvel/storage lies below tarvel/chat"},
        {"tarvel/storage/angled.cpp", "<tarvel/chat/chat.h>", "tarvel/storage lies below tarvel/chat"},
        {"tarvel/storage/beside.cpp", R"("../chat/chat.h")", "tarvel/storage lies below tarvel/chat"},
        {"tarvel/storage/stepped.cpp", R"("tarvel/storage/../chat/chat.h")", "tarvel/storage lies below tarvel/chat"},
        {"tarvel/core/up.cpp", R"("tarvel/app/app.h")", "tarvel/core lies below tarvel/app"},
        {"embrix/services/up.cpp", R"("tarvel/core/core.h")", "embrix/services lies below tarvel/core"},
        {"embrix/launcher/up.cpp", R"("embrix/routes/routes.h")", "embrix/launcher lies below embrix/routes"},
        {"common/text/up.cpp", R"("embrix/services/video/video.h")", "common lies below embrix/services"},
        {"tarvel/chat/inside.cpp", R"("embrix/services/docx/docx.h")", "reached only through its interface header"},
        {"tarvel/chat/launch.cpp", R"("embrix/launcher/launcher.h")",
         "tarvel includes only embrix's interface headers"},
        {"tarvel/chat/inner.cpp", R"("tarvel/core/settings_internal.h")", "reached only through its interface header"},
        {"tarvel/newarea/new.cpp", R"("tarvel/core/core.h")", "tarvel/newarea/new.cpp: not in any area"},
        {"tarvel/chat/lost.cpp", R"("tarvel/newarea/new.h")", "includes tarvel/newarea/new.h, which lies in no area"},
        {"tests/chat/inner_test.cpp", R"("tarvel/core/settings_internal.h")",
         "a test folder includes only its own area's internal headers"},
        {"tarvel/core/live.cpp", R"("tarvel/core/uncalled/uncalled.h")",
         "only an uncalled/ folder includes what the server never calls"},
        // libpqxx stays behind the headers that others include: an interface header or one of common/
        // reaches none of it, by itself, through another header or through the database scope's header.
        {"tarvel/chat/chat.h", "<pqxx/pqxx>", "tarvel/chat/chat.h reaches libpqxx (tarvel/chat/chat.h -> <pqxx/pqxx>)"},
        {"common/text/lines.h", "<pqxx/strconv>",
         "embrix/services/video/video.h reaches libpqxx (embrix/services/video/video.h -> common/text/lines.h -> "
         "<pqxx/strconv>)"},
        {"tarvel/core/core.h", R"("common/db/db_scope.h")",
         "tarvel/core/core.h reaches libpqxx (tarvel/core/core.h -> common/db/db_scope.h)"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case keeps one case's offending file out of the next.
        irvo::test::TempFolder root;
        write_file(root.path() / "common/text/lines.h", "#pragma once\n");
        write_file(root.path() / "embrix/services/video/video.h", "#pragma once\n#include \"common/text/lines.h\"\n");
        write_file(root.path() / "embrix/services/docx/docx.h", "#pragma once\n");
        write_file(root.path() / "embrix/launcher/launcher.h", "#pragma once\n");
        write_file(root.path() / "tarvel/core/core.h", "#pragma once\n#include \"embrix/services/video/video.h\"\n");
        // An internal header may include libpqxx, and the test in tests/core may include that
        // header; the same include from tests/chat is one of the failing cases.
        write_file(root.path() / "tarvel/core/settings_internal.h", "#pragma once\n#include <pqxx/pqxx>\n");
        write_file(root.path() / "tests/core/settings_test.cpp", "#include \"tarvel/core/settings_internal.h\"\n");
        write_file(root.path() / "tarvel/core/uncalled/uncalled.h", "#pragma once\n#include \"tarvel/core/core.h\"\n");
        write_file(root.path() / "tarvel/core/uncalled/kept.cpp", "#include \"tarvel/core/uncalled/uncalled.h\"\n");
        write_file(root.path() / "tests/core/kept_test.cpp", "#include \"tarvel/core/uncalled/uncalled.h\"\n");
        // This header has to pass with <pqxx/types>, while <pqxx/pqxx> in the same file is
        // reported. It also mixes quoted and angled includes that run downward.
        write_file(
            root.path() / "tarvel/chat/chat.h",
            "#pragma once\n#include \"tarvel/core/core.h\"\n#include <common/text/lines.h>\n#include <pqxx/types>\n");
        const ProcessResult clean = check_layers(root.path());
        // Stops the whole test, as the base tree is the same for each case and a failure after it
        // would prove nothing.
        ASSERT_TRUE(clean.ok()) << c.file << ": " << clean.stderr_text;

        // The include under test comes after a standard one and a blank line, so reading only the
        // first include would miss it. For beside.cpp the last line is #include "../chat/chat.h",
        // which from tarvel/storage leads to tarvel/chat/chat.h.
        write_file(root.path() / c.file, std::string("#include <vector>\n\n#include ") + c.include + "\n");
        const ProcessResult broken = check_layers(root.path());
        // Exactly 1, not just non-zero: bash exits with 127 when it can't find the script, and
        // that must not count as a detected breach.
        EXPECT_EQ(broken.exit_code, 1) << c.file;
        EXPECT_NE(broken.stderr_text.find(c.told), std::string::npos) << c.file << ": " << broken.stderr_text;
    }
}

}  // namespace
}  // namespace irvo
