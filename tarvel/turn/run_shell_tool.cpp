#include <exception>

#include "tarvel/turn/mail_calendar_shell.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::turn {
namespace {

// The most of a shell command its progress line shows.
constexpr std::size_t kShownCommandChars = 60;

// The shell's answer once the model has seen `result_text`: its reply, as it gave it. A call that
// brings no reply fails the turn: the command's output is no answer of the model's.
std::string answer_after_follow_up(TurnState& turn, const ChatToolCall& call, const std::string& result_text) {
    const std::string model = turn.skill_model_override.value_or("");
    return tool_follow_up_call(
        turn, call.current_response,
        "Command output:\n" + result_text + "\n\nNow respond naturally to the user based on this result.",
        model.empty() ? "" : "groq", model);
}

}  // namespace

void run_shell_tool(TurnState& turn, const ChatToolCall& call) {
    const std::string cmd = param_string(call.tool_params, "command");
    const std::string desc = value_text(call.tool_params, "description");
    const bool named_keychain = is_keychain_call(call.tool_name, call.tool_params);
    // A keychain command's arguments name what it reads: the progress line leaves them out.
    emit_delta(turn, "🖥️ **" + desc + "**\n```\n" +
                         (named_keychain ? std::string(kKeychainCommandShown) : cp_prefix(cmd, kShownCommandChars)) +
                         "\n```\n");

    bool ran_keychain_tool = false;
    const Json tool_result = run_shell_tool_command(call.tool_params, kShellTimeout, &ran_keychain_tool);
    // A command that ran the keychain tool counts as a keychain command, whatever its text says.
    const bool keychain = named_keychain || ran_keychain_tool;
    // A keychain command's output may hold a secret: the log shows only how the run ended.
    const Json logged = keychain ? Json{{"ok", tool_result.value("ok", Json())},
                                        {"returncode", tool_result.value("returncode", Json())}}
                                 : tool_result;
    log_line("[CHAT FILE] Tool result: " + log_preview(py_str(logged)));
    if (!trim(cmd).empty()) {
        turn.tool_effects.push_back(
            shell_effect(keychain ? std::string(kKeychainCommandShown) : trim(cmd), tool_result));
    }

    std::string result_text;
    const bool ok = json_truthy(tool_result.value("ok", Json(false)));
    if (ok) {
        result_text = value_text(tool_result, "stdout", "(no output)");
    } else {
        const std::string_view key = tool_result.contains("error") ? "error" : "stderr";
        result_text = "Command failed: " + value_text(tool_result, key, "unknown error");
    }
    if (keychain && (ok || tool_result.contains("returncode"))) {
        // The output of a keychain command that ran, its error output included, is shown to the
        // user only: never sent to the model, never logged, never stored.
        emit_delta(turn, keychain_output_block(turn, result_text));
        turn.reply_text_raw = "";
        turn.stored_answer_placeholder = kKeychainStoredPlaceholder;
        return;
    }
    turn.reply_text_raw = answer_after_follow_up(turn, call, result_text);
}

}  // namespace irvo::turn
