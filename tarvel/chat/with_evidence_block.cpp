/*
 * Appends the project evidence and the rules for citing it to the prompt text. The evidence goes
 * in unchanged, so the line ranges the rules refer to must already stand in it, and the heading
 * and rules are added even when it is empty.
 */
#include <string>
#include <string_view>

#include "tarvel/chat/chat_internal.h"

namespace irvo::chat {

std::string with_evidence_block(std::string_view combined, const std::string& project_evidence_inject) {
    return std::string(combined) +
           "\n\n"
           "    PROJECT EVIDENCE (authoritative excerpts; cite these in your answer):\n"
           "    " +
           project_evidence_inject +
           "\n\n"
           "    Rules:\n"
           "    - If PROJECT EVIDENCE is present, you MUST ground your answer in it.\n"
           "    - Cite by writing (file:Lx-Ly) next to claims, using the excerpt ranges shown above.\n"
           "    - If evidence is insufficient for a claim, say what you\u2019d need to read next (file + search "
           "term).\n"
           "    ";
}

}  // namespace irvo::chat
