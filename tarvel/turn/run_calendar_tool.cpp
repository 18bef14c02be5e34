/*
 * Runs the three calendar tools. Each one shows a progress line, sends its request through
 * calendar_request and leaves its answer in turn.reply_text_raw. When the request fails,
 * calendar_request has already written the answer, so the tool just returns. Creating and deleting
 * answer with fixed texts or the model's earlier text, while checking passes the events to the
 * model and keeps what it writes.
 */
#include <exception>
#include <stdexcept>
#include <vector>

#include "tarvel/turn/mail_calendar_shell.h"
#include "common/failure/failure.h"
#include "common/text/percent_encode.h"
#include "common/text/split_join.h"

namespace irvo::turn {
namespace {

// One line of the event listing; a record without "summary", "start" or "end" is a failure
// named after the missing key.
std::string event_line_text(const Json& event) {
    if (!event.is_object()) {
        throw std::runtime_error("an event is not a JSON object");
    }
    for (const char* key : {"summary", "start", "end"}) {
        if (!event.contains(key)) {
            throw std::runtime_error("'" + std::string(key) + "'");
        }
    }
    // The location is optional and becomes empty text when absent, as in "- Lunch | 12:00 to 13:00
    // | ".
    return "- " + value_text(event, "summary") + " | " + value_text(event, "start") + " to " +
           value_text(event, "end") + " | " + value_text(event, "location");
}

// A missing or empty list gives a plain sentence for the model to pass on. One bad event throws
// and so fails the whole listing, which check_calendar turns into its answer.
std::string event_listing(const Json& cal_data) {
    const Json events = json_value_or(cal_data, "events", Json::array());
    if (!json_truthy(events)) {
        return "No upcoming events.";
    }
    if (!events.is_array()) {
        throw std::runtime_error("events is not a list");
    }
    std::vector<std::string> lines;
    for (const Json& event : events) lines.push_back(event_line_text(event));
    return join(lines, "\n");
}

// A calendar request whose failure is the answer ("Calendar error: " and its text): nothing then.
std::optional<Json> calendar_request(TurnState& turn, std::string_view method, std::string_view path,
                                     const std::optional<Json>& body = std::nullopt) {
    try {
        return mail_calendar_request(method, path, body);
    } catch (const ConversationGone&) {
        // Caught ahead of the general handler so that a deleted conversation ends the turn instead
        // of becoming a "Calendar error" answer.
        throw;
    } catch (const std::exception& failure) {
        turn.reply_text_raw = "Calendar error: " + error_text(failure);
        return std::nullopt;
    }
}

// Asks for 7 days when the model names no number. The value goes into the query as encoded text,
// so characters such as & cannot add parameters.
void check_calendar(TurnState& turn, const ChatToolCall& call) {
    const std::string days = value_text(call.tool_params, "days_ahead", "7");
    emit_delta(turn, "📅 Checking calendar...\n");
    const std::optional<Json> cal_data = calendar_request(
        turn, "GET", std::string(core::kCloudCalendarEventsPath) + "?days_ahead=" + percent_encode(days));
    if (!cal_data) return;
    if (!answer_ok(*cal_data)) {
        turn.reply_text_raw = "Could not check calendar.";
        return;
    }
    std::string event_text;
    // Only the formatting is covered here; a failure of the model's follow-up call below goes on
    // to the caller, unlogged because the log text is empty.
    try {
        event_text = event_listing(*cal_data);
    } catch (const std::exception& failure) {
        turn.reply_text_raw = "Calendar error: " + error_text(failure);
        return;
    }
    turn.reply_text_raw =
        report_to_model(turn, call.current_response,
                        "Here are the calendar events:\n\n" + event_text + "\n\nShare this with the user.", "");
}

// The model's parameters are sent whole as the request body; only the summary is read here, for
// the messages. On success, text the model wrote before the call takes the place of the standard
// sentence.
void create_event(TurnState& turn, const ChatToolCall& call) {
    const std::string summary = value_text(call.tool_params, "summary");
    emit_delta(turn, "📅 Creating event: " + summary + "...\n");
    const std::optional<Json> cal_data =
        calendar_request(turn, "POST", core::kCloudCalendarCreatePath, call.tool_params);
    if (!cal_data) return;
    if (answer_ok(*cal_data)) {
        emit_delta(turn, "✅ Event created!\n\n");
        turn.reply_text_raw =
            !call.text_before_tool.empty() ? call.text_before_tool : "Event \"" + summary + "\" created.";
    } else {
        turn.reply_text_raw = "Failed to create event: " + value_text(*cal_data, "detail", "unknown");
    }
}

// The event id becomes part of the path, so it is encoded first. Unlike create_event, a refusal is
// answered without the cloud's detail.
void delete_event(TurnState& turn, const ChatToolCall& call) {
    const std::string eid = value_text(call.tool_params, "event_id");
    emit_delta(turn, "🗑️ Deleting event...\n");
    const std::optional<Json> cal_data =
        calendar_request(turn, "DELETE", std::string(core::kCloudCalendarDeletePath) + percent_encode(eid));
    if (!cal_data) return;
    if (answer_ok(*cal_data)) {
        emit_delta(turn, "✅ Event deleted!\n\n");
        turn.reply_text_raw = "Event deleted.";
    } else {
        turn.reply_text_raw = "Failed to delete event.";
    }
}

}  // namespace

// Names other than the first two go to delete_event, so callers must pass calendar tools only, and
// a new tool needs its own branch above the last.
void run_calendar_tool(TurnState& turn, const ChatToolCall& call) {
    if (call.tool_name == "check_calendar") {
        check_calendar(turn, call);
    } else if (call.tool_name == "create_event") {
        create_event(turn, call);
    } else {
        delete_event(turn, call);
    }
}

}  // namespace irvo::turn
