/*
 * Tells how a file's text differs from its cached copy by listing the lines that one side has and
 * the other lacks. Lines are compared as sets and not as a diff, so order and repeats do not
 * count. Both texts are split, compared in each direction, and the first few lines of each result
 * are quoted in the report.
 */
#include <set>

#include "tarvel/workspaces/workspaces_internal.h"
#include "common/text/py_repr.h"

namespace irvo::workspaces {
namespace {

// The most lines quoted in each list; later ones are dropped without a mark.
constexpr std::size_t kShownLines = 5;

// The distinct lines of `lines` that `others` lacks, in the order they first appear.
std::vector<std::string_view> missing_from(const std::vector<std::string_view>& lines,
                                           const std::vector<std::string_view>& others) {
    const std::set<std::string_view> other_set(others.begin(), others.end());
    std::set<std::string_view> seen;
    std::vector<std::string_view> missing;
    for (std::string_view line : lines) {
        // The insert succeeds only at a line's first sighting: lines a, b, a against b give just
        // a.
        if (!other_set.contains(line) && seen.insert(line).second) missing.push_back(line);
    }
    return missing;
}

std::string shown_list(const std::vector<std::string_view>& lines) {
    std::string out = "[";
    for (std::size_t i = 0; i < lines.size() && i < kShownLines; ++i) {
        if (i > 0) out += ", ";
        out += py_repr_text(lines[i]);
    }
    return out + "]";
}

}  // namespace

std::optional<std::string> change_report(const std::string& relative, std::string_view cached, std::string_view now) {
    // An empty cached text gives no report, whatever the file holds now.
    if (cached.empty() || cached == now) return std::nullopt;
    const std::vector<std::string_view> old_lines = text_lines(cached), new_lines = text_lines(now);
    const std::vector<std::string_view> added = missing_from(new_lines, old_lines);
    const std::vector<std::string_view> removed = missing_from(old_lines, new_lines);
    // Differing texts can still leave both lists empty: "a\nb" against "b\na", or a last newline
    // added.
    if (added.empty() && removed.empty()) return std::nullopt;
    std::string report = "\u26A0\uFE0F FILE CHANGED EXTERNALLY: " + relative;
    if (!added.empty()) report += "\nADDED: " + shown_list(added);
    if (!removed.empty()) report += "\nREMOVED: " + shown_list(removed);
    return report;
}

}  // namespace irvo::workspaces
