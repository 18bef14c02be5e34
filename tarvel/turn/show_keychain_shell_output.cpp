/*
 * Splits the result of a keychain command between two readers. The user is sent the trimmed stdout
 * and stderr as one block through keychain_output_block, while the returned copy carries
 * kKeychainOutputWithheld in place of that output.
 */
#include "tarvel/messaging/messaging.h"
#include "tarvel/turn/code_pack_rounds.h"
#include "common/text/white_space.h"

namespace irvo::turn {

Json show_keychain_shell_output(TurnState& turn, const Json& tool_result) {
    Json for_model = tool_result;
    for_model.erase("keychain_output");
    std::string shown;
    for (const char* stream : {"stdout", "stderr"}) {
        const Json text = json_value_or(tool_result, stream, "");
        if (!text.is_string() || text.get<std::string>().empty()) continue;
        // That the command's jobs were ended is no keychain output: the model is told it.
        std::string own = text.get<std::string>();
        const bool noted = own.ends_with(messaging::kLeftoversEndedNote);
        if (noted) own.resize(own.size() - messaging::kLeftoversEndedNote.size());
        // A stream that held nothing but the note stays in for_model as it was, since there is no
        // output in it to withhold.
        if (own.empty()) continue;
        for_model[stream] = noted ? messaging::with_leftovers_ended_note(kKeychainOutputWithheld)
                                  : std::string(kKeychainOutputWithheld);
        const std::string trimmed = trim(own);
        // Blank output is withheld from the model but adds nothing to the block: "a\n" on stdout
        // and " " on stderr show as "a".
        if (trimmed.empty()) continue;
        if (!shown.empty()) shown += "\n";
        shown += trimmed;
    }
    emit_delta(turn, keychain_output_block(turn, shown.empty() ? "(no output)" : shown) + "\n\n");
    return for_model;
}

}  // namespace irvo::turn
