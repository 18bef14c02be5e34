/*
 * Runs the project search loop for a message and puts what it found in front of the user's own
 * text, inside the last entry of the message list. The list is changed in place and keeps its
 * length, so the model reads the instructions, files and evidence as part of the user's turn.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "tarvel/chat/chat_internal.h"

namespace irvo::chat {
namespace {

constexpr std::string_view kWalkthrough =
    "Walkthrough mode: Explain it slowly and conversationally, section-by-section. Expand the bullets and explain "
    "what each part means and why it matters. Don\u2019t summarize early.";

constexpr std::string_view kInstruction =
    "Instruction: Use the evidence above as your source. Be conversational and explain fully. Quote short "
    "snippets when helpful, but don\u2019t get stuck asking me to search\u2014just answer from what you have.";

}  // namespace

void add_project_tools_text(Json& messages_for_model, std::int64_t project_id, const std::string& message_text,
                            const ProjectSources& sources) {
    // Without a loop source the empty object makes both reads below fall back to empty, so no
    // project text is added.
    const Json loop =
        sources.projects_tool_loop ? sources.projects_tool_loop(project_id, message_text) : Json::object();
    const Json files = json_value_or(loop, "files", Json::array());
    const std::string evidence_text = json_text(loop, "evidence_text");
    std::string prefix;
    if (!files.empty()) {
        prefix += "PROJECT FILES (authoritative):\n";
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (i > 0) prefix += "\n";
            prefix += "- " + py_str(files[i]);
        }
        prefix += "\n\n";
    }
    if (!evidence_text.empty()) {
        prefix += "PROJECT EVIDENCE (authoritative excerpts):\n" + evidence_text + "\n\n";
    }
    // The instruction speaks of "the evidence above", so it is added only when files or evidence
    // precede it.
    if (!prefix.empty()) {
        prefix += std::string(kInstruction) + "\n\n";
    }
    // A list that is empty or does not end in a user message is left as it was. Otherwise the
    // walkthrough text is added even when the loop found nothing.
    if (!messages_for_model.empty() && messages_for_model.back().is_object() &&
        json_value_or(messages_for_model.back(), "role", "") == "user") {
        Json& last = messages_for_model.back();
        const Json former = json_value_or(last, "content", "");
        last["content"] = std::string(kWalkthrough) + "\n\n" + prefix + py_str(former);
    }
}

}  // namespace irvo::chat
