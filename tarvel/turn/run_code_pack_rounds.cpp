/*
 * Drives a code-pack turn from the first model call to the message that ends it. Each round
 * extracts tool calls from code.current_response, drops them if the last user entry is a
 * rejection, and asks the model to resend a malformed call. It then delivers the reply as the
 * answer or runs the tools and takes the model's next reply. Requests and results pile up in
 * code.messages, so the order in which entries are appended is the conversation the model sees.
 */
#include <string>
#include <vector>

#include "tarvel/codeedit/codeedit.h"
#include "tarvel/turn/code_pack_rounds.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"

namespace irvo::turn {
namespace {

// One such request is made per round at most, so this limit counts across rounds. The bracket
// limit below counts afresh on each call of retry_bracket_format.
constexpr int kMaxJsonFixes = 3;
constexpr int kMaxBracketAttempts = 3;

constexpr std::string_view kRefusal = "Understood, I won't run that. What would you like to do instead?";
constexpr std::string_view kJsonFixRequest =
    "Your JSON is malformed. Resend the tool call as valid compact JSON on one line. Example: "
    "{\"tool_name\": \"write_code_workspace_file\", \"parameters\": {\"workspace_id\": 17, \"path\": \"file.py\", "
    "\"start_line\": 10, \"end_line\": 15, \"content\": \"new code here\"}}";
constexpr std::string_view kRawJsonRequest =
    "Output the tool call as raw JSON only. No markdown, no explanation. Example: "
    "{\"tool_name\": \"write_code_workspace_file\", \"parameters\": {\"path\": \"file.py\", \"content\": \"...\"}}";
constexpr std::string_view kBracketGiveUp =
    "I attempted to make changes but encountered formatting issues. Please try again.";

using ToolCalls = std::vector<codeedit::ToolCall>;

// The text of the last user entry of the list, stripped and lower-cased: a list of parts gives
// the texts of its text parts joined by spaces.
std::string last_user_message(const Json& messages) {
    // Searches from the end, so the newest user entry decides. Tool results and resend requests
    // are appended under the role "user" too, and once one has been added it is the entry found
    // here.
    for (auto entry = messages.rbegin(); entry != messages.rend(); ++entry) {
        if (!entry->is_object() || json_value_or(*entry, "role", "") != "user") continue;
        const Json content = json_value_or(*entry, "content", "");
        std::string text;
        if (content.is_array()) {
            std::vector<std::string> parts;
            for (const Json& part : content) {
                // Parts of another type are skipped. Text parts "No" and "Thanks" give "no thanks"
                // after joining and lower-casing.
                if (part.is_object() && part.value("type", Json()) == "text") {
                    parts.push_back(py_str(json_value_or(part, "text", "")));
                }
            }
            text = join(parts, " ");
        } else {
            text = py_str(content);
        }
        // The first user entry met ends the search even when its text is empty; older entries are
        // not consulted.
        return to_lower(trim(text));
    }
    return "";
}

// Appends the reply being retried and the request to fix it, then asks again. Answers whether the
// cloud answered with success; current_response then holds its reply.
bool ask_again(TurnState& turn, CodePackTurn& code, std::string_view request) {
    // The faulty reply has to precede the request, so that the model sees what it is asked to
    // correct. Both entries stay in the history if the call fails, while current_response then
    // keeps the old reply.
    code.messages.push_back(Json{{"role", "assistant"}, {"content", code.current_response}});
    code.messages.push_back(Json{{"role", "user"}, {"content", std::string(request)}});
    const core::CloudAnswer response = post_code_pack_chat(turn, code, false);
    if (!response.success()) return false;
    code.current_response = code_pack_reply_text(response);
    return true;
}

// A reply that begins a tool call which could not be read, and is no example quoted in prose.
bool has_broken_call(const std::string& response, const ToolCalls& tool_calls) {
    const std::size_t tool_idx = response.find(kToolCallMarker);
    if (tool_idx == std::string::npos || !tool_calls.empty()) return false;
    // The marker counts as a call at the very start, after a line break or after a space. Directly
    // after a quote mark or backtick it counts as prose. Testing tool_idx > 0 first also keeps the
    // index from going below zero.
    const bool is_likely_documentation = tool_idx > 0 && response[tool_idx - 1] != '\n' &&
                                         response[tool_idx - 1] != '\r' && response[tool_idx - 1] != ' ';
    return !is_likely_documentation;
}

// Asks the model to resend a call it wrote as "[Tool: ...]", up to three times; gives up with the
// reply's text before its first "[Tool:".
void retry_bracket_format(TurnState& turn, CodePackTurn& code, ToolCalls& tool_calls) {
    for (int malformed_attempts = 1; malformed_attempts <= kMaxBracketAttempts; ++malformed_attempts) {
        log_line("[CODE PACK] Detected malformed [Tool:] format, requesting proper JSON (retry " +
                 std::to_string(malformed_attempts) + "/3)");
        // A failed cloud call ends the retries at once, and the giving-up steps below then work on
        // the last reply that did arrive.
        if (!ask_again(turn, code, kRawJsonRequest)) break;
        // The caller's list is overwritten on each attempt, so on return it belongs to the reply
        // now in current_response, or is empty after giving up.
        tool_calls = code.extractor.extract_all_tool_calls(code.current_response);
        if (!tool_calls.empty()) return;
    }
    log_line("[CODE PACK] Max malformed retries reached, treating as final response");
    const std::size_t bracket = code.current_response.find("[Tool:");
    // "Done. [Tool: x]" becomes "Done.". If the last reply has no "[Tool:" at all, find gives npos
    // and the whole reply is kept.
    code.current_response = trim(std::string_view(code.current_response).substr(0, bracket));
    // A reply that began with the bracket has nothing left after the cut, and the user must still
    // get a sentence.
    if (code.current_response.empty()) code.current_response = kBracketGiveUp;
}

}  // namespace

void run_code_pack_rounds(TurnState& turn, CodePackTurn& code) {
    const core::CloudAnswer first = post_code_pack_chat(turn, code, true);
    // Without a first reply there is nothing to examine: the failure is sent with its status and
    // the rounds are never entered.
    if (!first.success()) {
        const std::string failure =
            "Cloud chat error (" + std::to_string(first.status()) + "): " + first.failure_detail();
        send_failed_message(turn, failure + "\n", failure);
        return;
    }
    code.current_response = code_pack_reply_text(first);
    if (code.current_response.empty()) code.current_response = "No reply returned from cloud.";

    for (int round_num = 0; round_num < kMaxCodePackRounds; ++round_num) {
        ToolCalls tool_calls = code.extractor.extract_all_tool_calls(code.current_response);

        const std::string last_user_msg = last_user_message(code.messages);
        const bool user_rejected = codeedit::codepack_is_rejection(last_user_msg, code.is_short_message);
        // The rejection matters only when the reply wants to run something; a reply without calls
        // is left as the model wrote it.
        if (user_rejected && !tool_calls.empty()) {
            log_line("[CODE PACK] User rejected tool execution: '" + log_preview(last_user_msg) + "'");
            // Both assignments are needed: the empty list keeps the tools from running, and the
            // refusal replaces the text that still held the calls, so the checks below do not find
            // them again.
            tool_calls.clear();
            code.current_response = kRefusal;
        }
        if (!tool_calls.empty()) {
            log_line("[CODE PACK] Found " + std::to_string(tool_calls.size()) + " tool call(s) in response");
        }

        if (has_broken_call(code.current_response, tool_calls)) {
            log_line("[CODE PACK] Found tool_name in response but parse failed");
            const std::size_t marker = code.current_response.find(kToolCallMarker);
            log_line("[CODE PACK] Response snippet: " +
                     log_preview(std::string_view(code.current_response).substr(marker)));
            // A reference into the extractor, so the count outlives this round.
            int& retries = code.extractor.retries;
            if (retries < kMaxJsonFixes) {
                ++retries;
                log_line("[CODE PACK] Requesting JSON fix (retry " + std::to_string(retries) + "/3)");
                // If the call fails, or the new reply still yields no tool call, control falls
                // through: the reply is checked for the bracket form and otherwise delivered as
                // the answer.
                if (ask_again(turn, code, kJsonFixRequest)) {
                    tool_calls = code.extractor.extract_all_tool_calls(code.current_response);
                    if (!tool_calls.empty()) {
                        log_line("[CODE PACK] JSON fix successful, got " + std::to_string(tool_calls.size()) +
                                 " tool(s)");
                        // The list is local to the round, so the next one extracts the calls again
                        // from current_response. A fix therefore uses up one of the
                        // kMaxCodePackRounds rounds.
                        continue;  // the next round runs them
                    }
                }
            } else {
                log_line("[CODE PACK] Max JSON retries reached");
                retries = 0;
            }
        }

        // Examines the reply as it is now, which may already be the answer to a JSON fix request.
        if (tool_calls.empty() && code.current_response.find("[Tool:") != std::string::npos) {
            retry_bracket_format(turn, code, tool_calls);
        }

        // Reached with an empty list after a plain answer, a refusal or a repair given up;
        // current_response holds the text to show in each case.
        if (tool_calls.empty()) {
            deliver_code_pack_answer(turn, code);
            return;
        }
        std::optional<std::string> next = run_code_pack_tools(turn, code, tool_calls, round_num);
        // No value means that run_code_pack_tools has already sent the final message, so sending
        // another here would end the turn twice.
        if (!next) return;
        code.current_response = std::move(*next);
    }
    // Reached only when each round ran tools or repaired a call and none produced an answer.
    send_final_message(turn, "Max tool rounds reached. Please try again with a simpler request.");
}

}  // namespace irvo::turn
