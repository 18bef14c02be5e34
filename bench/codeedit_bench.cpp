// Edit-engine speed: tool-call extraction from a 1 MB model reply holding 2,000 tool calls, and
// a PATCH_V2 of 500 blocks on a 10,000-line file, each also at twice the size to show that the
// time grows linearly. Prints the best of a few runs for each.
//
//   codeedit_bench

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tarvel/codeedit/codeedit.h"
#include "bench/best_ms.h"

namespace {

namespace fs = std::filesystem;

using irvo::bench::best_ms;

// A reply of about `bytes` bytes with `calls` tool calls among prose, fences and examples.
std::string reply(std::size_t bytes, std::size_t calls) {
    const std::string prose(std::max<std::size_t>(bytes / calls, 200) - 190, 'x');
    std::string out;
    for (std::size_t i = 0; i < calls; ++i) {
        out += "Now step " + std::to_string(i) + ": " + prose.substr(0, prose.size() / 2) +
               " `{\"tool_name\": \"x\"}` " + prose.substr(prose.size() / 2) +
               "\n```json\n{\n  \"tool_name\": \"write_file\",\n  \"parameters\": "
               "{\"path\": \"src/f" +
               std::to_string(i) + ".c\", \"content\": \"int f() { return 1; }\\n\"}\n}\n```\n";
    }
    return out;
}

double extraction_ms(std::size_t bytes, std::size_t calls) {
    const std::string text = reply(bytes, calls);
    std::size_t found = 0;
    const double ms = best_ms(
        5, [] {}, [&] { found = irvo::codeedit::ToolCallExtractor().extract_all_tool_calls(text).size(); });
    std::printf("extraction: %7.2f ms  reply %zu bytes, %zu calls found\n", ms, text.size(), found);
    return ms;
}

double patch_ms(const fs::path& root, std::size_t lines, std::size_t blocks) {
    std::string file;
    for (std::size_t i = 1; i <= lines; ++i) file += "line " + std::to_string(i) + " of the file\n";
    std::string patch = "PATCH_V2\n";
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t line = 1 + b * (lines / blocks);
        patch += "\nFILE: src/big.txt\nACTION: REPLACE_RANGE\nTARGET: " + std::to_string(line) + " " +
                 std::to_string(line) + "\nCONTENT:\nchanged line " + std::to_string(line) + "\nEND_FILE\n";
    }
    fs::create_directories(root / "src");
    bool ok = false;
    const double ms = best_ms(
        3, [&] { std::ofstream(root / "src" / "big.txt", std::ios::binary | std::ios::trunc) << file; },
        [&] { ok = irvo::codeedit::apply_patch_v2(root.string(), patch)["ok"] == true; });
    std::printf("PATCH_V2:   %7.2f ms  %zu blocks on a %zu-line file%s\n", ms, blocks, lines, ok ? "" : " (FAILED)");
    return ms;
}

}  // namespace

int main() {
    const double one = extraction_ms(1 << 20, 2000);
    const double two = extraction_ms(2 << 20, 4000);
    std::printf("extraction: twice the reply took %.2fx the time (goal: under 50 ms for 1 MB)\n", two / one);

    std::string pattern = (fs::temp_directory_path() / "codeedit-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root = pattern;
    const double small = patch_ms(root, 10000, 500);
    const double large = patch_ms(root, 20000, 500);
    std::printf("PATCH_V2:   twice the file took %.2fx the time\n", large / small);
    fs::remove_all(root);
    return 0;
}
