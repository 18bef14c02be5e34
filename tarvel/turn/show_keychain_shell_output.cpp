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
        for_model[stream] = kKeychainOutputWithheld;
        const std::string trimmed = trim(text.get<std::string>());
        if (trimmed.empty()) continue;
        if (!shown.empty()) shown += "\n";
        shown += trimmed;
    }
    emit_delta(turn, keychain_output_block(turn, shown.empty() ? "(no output)" : shown) + "\n\n");
    return for_model;
}

}  // namespace irvo::turn
