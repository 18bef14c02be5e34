#include <optional>
#include <string>
#include <string_view>

#include "tarvel/routing/uncalled/uncalled.h"
#include "common/regex/regex.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::routing {

namespace {

// ASCII letters, digits, "_", "-", ".", "/" and "\", then a dot and a 1 to 8 character
// extension; case-sensitive. The first match of ([A-Za-z0-9_\-./\\]+\.[A-Za-z0-9]{1,8}) always
// begins where a run of those characters begins (a later start in the run reaches the same
// last dot), so the lookbehind lets only run starts try, which keeps long runs linear.
const Regex& file_name_hint_re() {
    static const Regex re(R"re((?<![A-Za-z0-9_\-./\\])([A-Za-z0-9_\-./\\]+\.[A-Za-z0-9]{1,8}))re");
    return re;
}

}  // namespace

std::optional<std::string> maybe_filename_hint(std::string_view user_text) {
    std::string repaired;
    const std::string t = trim(valid_utf8_view(user_text, repaired));
    if (t.empty()) return std::nullopt;
    const auto m = file_name_hint_re().search(t);
    if (!m) return std::nullopt;
    return m->str(0);
}

}  // namespace irvo::routing
