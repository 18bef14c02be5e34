/*
 * Decides by the extension alone whether a name belongs to a fixed set of text and code files,
 * without opening anything.
 */
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "tarvel/routing/uncalled/uncalled.h"
#include "common/text/case_mapping.h"

namespace irvo::routing {

namespace {

constexpr std::string_view kTextLikeExtensions[] = {
    "c",   "conf", "cpp", "cs", "csv", "env", "go",  "h",    "ini", "java", "js",  "json", "jsx",  "log", "md",
    "php", "ps1",  "py",  "rb", "rs",  "sh",  "sql", "toml", "ts",  "tsx",  "txt", "xml",  "yaml", "yml", "zsh"};
static_assert(std::size(kTextLikeExtensions) == 30);

}  // namespace

bool is_text_like_filename(std::string_view filename) {
    const std::string name = to_lower(filename);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    // Starts after the last dot: "a.tar.JSON" gives "json", ".env" gives "env", and "notes." gives
    // an empty extension, which the list does not hold.
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    return std::ranges::find(kTextLikeExtensions, extension) != std::end(kTextLikeExtensions);
}

}  // namespace irvo::routing
