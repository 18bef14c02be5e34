/*
 * Decides from the wording of a user's message whether stored facts should be added. The message
 * is trimmed and lower-cased, then checked against three phrase lists in a fixed order. A blocking
 * phrase settles the answer as no; otherwise one recall or planning phrase is enough for yes. A
 * message that is empty or matches no list gets no facts.
 */
#include <array>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "common/text/case_mapping.h"
#include "common/text/contains_any.h"
#include "common/text/white_space.h"

namespace irvo::memory {

bool _should_inject_facts(std::string_view user_text) {
    // Distress, venting and declining a plan keep the facts out, whatever else the text holds.
    static constexpr std::array<std::string_view, 26> block_phrases = {
        "burned out",  "burnt out",         "burnout",          "stressed",  "overwhelmed",  "anxious",
        "anxiety",     "depressed",         "depression",       "panic",     "panicking",    "be real",
        "honest take", "just venting",      "i feel",           "i'm tired", "im tired",     "exhausted",
        "not a plan",  "don't need a plan", "dont need a plan", "just need", "i don't need", "i dont need",
        "reassure",    "reassurance",
    };
    // The sizes of these arrays are written by hand. One larger than its list still compiles and
    // fills the rest with empty phrases, so change size and list together.
    static constexpr std::array<std::string_view, 10> recall_phrases = {
        "remember",    "remind me",    "what did i say",   "what did i tell you", "did i say",
        "what was my", "what were my", "earlier you said", "as i said",           "from earlier",
    };
    static constexpr std::array<std::string_view, 27> plan_phrases = {
        "plan",
        "planning",
        "timeline",
        "roadmap",
        "milestone",
        "launch",
        "beta",
        "pricing",
        "price",
        "markup",
        "cost",
        "budget",
        "scope",
        "requirements",
        "spec",
        "deliverable",
        "next steps",
        "what should i do",
        "what do i do next",
        "status",
        "where are we",
        "where we're at",
        "where we are",
        "ship",
        "sell",
        "go to market",
        "gtm",
    };

    // The phrases are compared with lower-cased text, so a new phrase must be written in lower
    // case.
    const std::string text = to_lower(trim_view(user_text));
    if (text.empty() || contains_any(text, block_phrases)) {
        return false;
    }
    return contains_any(text, recall_phrases) || contains_any(text, plan_phrases);
}

}  // namespace irvo::memory
