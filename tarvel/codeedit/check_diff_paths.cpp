#include <array>
#include <cstdint>
#include <optional>

#include "tarvel/codeedit/newline_lines.h"
#include "tarvel/codeedit/bad_path.h"
#include "tarvel/codeedit/workspace_diff.h"
#include "common/files/files.h"
#include "common/text/parse_int.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"

namespace irvo::codeedit {
namespace {

using Refusal = std::optional<std::string>;

std::string_view without_prefix(std::string_view name, std::string_view prefix) {
    return name.starts_with(prefix) ? name.substr(prefix.size()) : name;
}

// The name without its first component, as the tools' -p1 reads it.
std::string_view p1_name(std::string_view name) {
    const std::size_t slash = name.find('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// A name as checked and reported: backslashes as "/", no leading "/".
std::string clean(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    const std::size_t first = out.find_first_not_of('/');
    return first == std::string::npos ? std::string() : out.substr(first);
}

class PathChecker {
public:
    explicit PathChecker(const std::string& root_norm) : root_norm_(root_norm) {}

    // A path that must stay inside the workspace: by its text, then by its real path. The same
    // two steps as apply_patch_v2's and the workspace routes', with this check's own refusal texts
    // and its own reading of a root of "/".
    Refusal inside(const std::string& path) const {
        if (bad_path(path)) return "Unsafe path in patch: " + path;
        // Joined without doubling a "/": a root of "/" then holds nothing, as "//" prefixes no path.
        const std::string full = normpath(root_norm_ + (root_norm_.ends_with('/') ? "" : "/") + path);
        if (full != root_norm_ && !full.starts_with(root_norm_ + "/")) return escapes(path);
        try {
            confine_path(root_norm_, path);
        } catch (const PathConfinementError&) {
            return escapes(path);
        }
        return std::nullopt;
    }

    // The path of a header must also name something that exists (links followed).
    Refusal existing(const std::string& path) const {
        if (auto refused = inside(path)) return refused;
        if (!confined_entry_type(confine_path(root_norm_, path))) {
            return "Patch references missing file (Apply v1 requires existing files): " + path;
        }
        return std::nullopt;
    }

    // A name as git or patch may read it: without its first component and as written. An empty
    // name ("b/") names nothing.
    Refusal name(std::string_view raw) const {
        for (const std::string_view form : {p1_name(raw), raw}) {
            const std::string path = clean(form);
            if (path.empty()) continue;
            if (auto refused = inside(path)) return refused;
        }
        return std::nullopt;
    }

private:
    static std::string escapes(const std::string& path) { return "Patch path escapes workspace root: " + path; }

    const std::string& root_norm_;
};

// The names a ---, +++, *** or Index: line may stand for: the quoted name, or the text up to a tab
// (as git reads it) and up to the first blank (as patch reads it).
std::vector<std::string> file_line_names(std::string_view rest) {
    std::size_t used = 0;
    if (auto quoted = unquote_c_style(rest, used)) return {*quoted};
    const std::string upto_tab = trim(rest.substr(0, rest.find('\t')));
    const std::vector<std::string> words = split_whitespace(rest);
    if (words.empty()) return {};
    return {upto_tab, words.front()};
}

bool is_symlink_mode(std::string_view line) {
    for (const std::string_view prefix : {"old mode ", "new mode ", "new file mode ", "deleted file mode "}) {
        if (line.starts_with(prefix)) return trim(line.substr(prefix.size())) == "120000";
    }
    if (line.starts_with("index ")) {
        const std::vector<std::string> fields = split_whitespace(line);
        return fields.size() >= 3 && fields[2] == "120000";
    }
    return false;
}

// The lines a unified hunk still holds on each side.
struct HunkLeft {
    std::int64_t old_lines = 0;
    std::int64_t new_lines = 0;
};

// The number at the start of `rest`, which it then leaves; nullopt without one or past
// kMaxHunkNumberDigits digits.
constexpr std::size_t kMaxHunkNumberDigits = 10;
std::optional<std::int64_t> hunk_number(std::string_view& rest) {
    std::size_t digits = 0;
    while (digits < rest.size() && digits < kMaxHunkNumberDigits && rest[digits] >= '0' && rest[digits] <= '9') {
        ++digits;
    }
    if (digits == 0 || (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')) return std::nullopt;
    const std::optional<std::int64_t> value = try_parse_int(rest.substr(0, digits));
    rest.remove_prefix(digits);
    return value;
}

// The count of one side of a hunk header ("-12,3" or "+12"), which it then leaves.
std::optional<std::int64_t> hunk_side(std::string_view& rest, char sign) {
    if (!rest.starts_with(sign)) return std::nullopt;
    rest.remove_prefix(1);
    if (!hunk_number(rest)) return std::nullopt;
    if (!rest.starts_with(',')) return 1;
    rest.remove_prefix(1);
    return hunk_number(rest);
}

// The counts of a hunk header "@@ -<start>[,<count>] +<start>[,<count>] @@" (a missing count is 1;
// anything may follow the closing "@@"); nullopt for any other line.
std::optional<HunkLeft> hunk_header(std::string_view line) {
    if (!line.starts_with("@@ ")) return std::nullopt;
    std::string_view rest = line.substr(3);
    const std::optional<std::int64_t> old_lines = hunk_side(rest, '-');
    if (!old_lines || !rest.starts_with(' ')) return std::nullopt;
    rest.remove_prefix(1);
    const std::optional<std::int64_t> new_lines = hunk_side(rest, '+');
    if (!new_lines || !rest.starts_with(" @@")) return std::nullopt;
    return HunkLeft{*old_lines, *new_lines};
}

// Whether `line` (split at LF, as git and patch split a diff) is a line of the hunk in progress,
// which it then counts off. A line the counts do not allow ends the hunk and is read as the
// tools would read a header.
bool take_hunk_line(std::optional<HunkLeft>& hunk, std::string_view line) {
    if (!hunk) return false;
    if (line.starts_with('\\')) return true;              // "\ No newline at end of file", also after the last line
    const char kind = line.empty() ? ' ' : line.front();  // an empty line is an empty context line
    if (kind == ' ' && hunk->old_lines > 0 && hunk->new_lines > 0) {
        --hunk->old_lines;
        --hunk->new_lines;
    } else if (kind == '-' && hunk->old_lines > 0) {
        --hunk->old_lines;
    } else if (kind == '+' && hunk->new_lines > 0) {
        --hunk->new_lines;
    } else {
        hunk.reset();
        return false;
    }
    return true;
}

// Checks one line outside the hunks; nullopt when it names nothing refused.
Refusal check_line(std::string_view line, const PathChecker& check, std::set<std::string>& touched,
                   std::string& current) {
    Refusal refused;
    if (line.starts_with("diff --git ")) {
        const auto names = git_header_names(line.substr(11));
        if (!names) return std::nullopt;
        const std::string_view b = without_prefix(names->second, "b/");
        current = clean(b.empty() ? without_prefix(names->first, "a/") : b);
        refused = check.existing(current);
        if (!refused) refused = check.name(names->first);
        if (!refused) refused = check.name(names->second);
        if (!refused) touched.insert(current);
    } else if (line.starts_with("--- ") || line.starts_with("+++ ") || line.starts_with("*** ") ||
               line.starts_with("Index: ")) {
        for (const std::string& name : file_line_names(line.substr(line.find(' ') + 1))) {
            if (name == "/dev/null") continue;
            if ((refused = check.name(name))) break;
        }
    } else {
        for (const std::string_view prefix :
             {"rename from ", "rename to ", "copy from ", "copy to ", "rename old ", "rename new "}) {
            if (!line.starts_with(prefix)) continue;
            std::string_view rest = line.substr(prefix.size());
            std::size_t used = 0;
            const auto quoted = unquote_c_style(rest, used);
            refused = check.inside(clean(quoted ? *quoted : trim(rest)));
            break;
        }
        if (is_symlink_mode(line)) refused = "Patch changes a symbolic link: " + current;
        if (line.starts_with("GIT binary patch") || line.starts_with("Binary files ")) {
            refused = "Binary patches are not supported: " + current;
        }
    }
    return refused;
}

}  // namespace

std::variant<std::set<std::string>, std::string> check_diff_paths(std::string_view diff, const std::string& root_norm) {
    const PathChecker check(root_norm);
    std::set<std::string> touched;
    std::string current;  // the path of the header in force, for messages
    // git and patch read a diff by LF-ended lines and take the lines each hunk header counts as
    // that hunk's content, whatever they begin with: a removed line "-- ../x" reads "--- ../x"
    // and names no file. Every other line is checked, split again at lone CRs as well.
    std::optional<HunkLeft> hunk;
    for (std::string_view line : split_on(diff, "\n")) {
        if (take_hunk_line(hunk, line)) continue;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if ((hunk = hunk_header(line))) continue;
        for (const std::string_view piece : newline_lines(line)) {
            if (Refusal refused = check_line(piece, check, touched, current)) return *refused;
        }
    }
    return touched;
}

}  // namespace irvo::codeedit
