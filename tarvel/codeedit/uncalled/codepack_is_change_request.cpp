/*
 * Guesses from plain substring matches whether a message asks for a code change. The text is
 * lower-cased first because the word lists are lower-case.
 */
#include "tarvel/codeedit/uncalled/uncalled.h"

#include <iterator>
#include <string>

#include "common/text/case_mapping.h"
#include "common/text/contains_any.h"
#include "common/text/white_space.h"

namespace irvo::codeedit {

namespace {

constexpr std::string_view kPlanWords[] = {"plan", "roadmap", "steps"};
// Pins the list's length: adding or removing a word means changing this count too.
static_assert(std::size(kPlanWords) == 3);

constexpr std::string_view kChangeVerbs[] = {"implement", "add",  "create",   "build",  "wire",    "hook",
                                             "integrate", "fix",  "refactor", "rename", "remove",  "delete",
                                             "replace",   "move", "update",   "change", "convert", "migrate"};
static_assert(std::size(kChangeVerbs) == 18);

}  // namespace

bool codepack_is_change_request(std::string_view text) {
    const std::string t = to_lower(trim(text));
    if (t.empty()) return false;
    // No word boundaries are looked at, so "planet" matches through "plan" and "prefix" through
    // "fix".
    return contains_any(t, kPlanWords) || contains_any(t, kChangeVerbs);
}

}  // namespace irvo::codeedit
