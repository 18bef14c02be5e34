#include <array>

#include "backend/codeedit/bad_path.h"
#include "backend/codeedit/workspace_diff.h"
#include "common/files/files.h"
#include "common/text/text.h"

namespace irvo::codeedit {
namespace {

using Refusal = std::optional<std::string>;

// The lines of a diff, split at LF, CR LF or CR.
std::vector<std::string_view> diff_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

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

    // A path that must stay inside the workspace: by its text, then by its real path.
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

}  // namespace

std::variant<std::set<std::string>, std::string> check_diff_paths(std::string_view diff, const std::string& root_norm) {
    const PathChecker check(root_norm);
    std::set<std::string> touched;
    std::string current;  // the path of the header in force, for messages
    for (const std::string_view line : diff_lines(diff)) {
        Refusal refused;
        if (line.starts_with("diff --git ")) {
            const auto names = git_header_names(line.substr(11));
            if (!names) continue;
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
            for (const std::string_view prefix : {"rename from ", "rename to ", "copy from ", "copy to ",
                                                  "rename old ", "rename new "}) {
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
        if (refused) return *refused;
    }
    return touched;
}

}  // namespace irvo::codeedit
