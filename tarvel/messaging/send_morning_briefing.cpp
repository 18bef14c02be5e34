/*
 * Builds a morning message from two cloud lists, mail and calendar, has a cloud model word it, and
 * sends it to the owner's Telegram chat over the relay. Each fetch fails on its own: a list that
 * throws leaves its default sentence, and a failed or empty model answer gives way to a fixed
 * text. Without a token nothing is fetched, and without a connected relay or a chat id nothing is
 * sent. The steps run one after another under a single lock.
 */
#include "tarvel/core/core.h"
#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/messaging_state_internal.h"
#include "tarvel/messaging/morning_briefing_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/shared_internal.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/english_dates.h"
#include "common/text/iso_time.h"

namespace irvo::messaging {
namespace {

// The most mails and events of the day the briefing lists, how long each list and the model's
// briefing may take in the cloud, and the most of a cloud error its log line shows.
constexpr int kBriefingListItems = 10;
// Applies to each list call separately, so two slow lists and a slow model can add up to 15 + 15 +
// 30 seconds.
constexpr std::chrono::seconds kBriefingListTimeout{15};
constexpr std::chrono::seconds kBriefingModelTimeout{30};
constexpr std::size_t kLoggedErrorChars = 200;

constexpr std::string_view kFallbackBriefing =
    "☀️ Good morning! You have unread emails and events today. Ask me to check your email or calendar for details.";

// Lines "<prefix><first> <separator> <second>" of the items of `list_key`, joined by line feeds;
// `fallback` when the call answers another status or no items.
std::string cloud_list(const std::string& path, const std::string& key, const char* list_key, const char* first,
                       const char* separator, const char* second, const char* prefix, std::string fallback) {
    const core::CloudAnswer response =
        core::cloud_call("GET", path, std::nullopt, core::CloudCallOptions(kBriefingListTimeout, key));
    // Another status gives the fallback without a log line, while a malformed answer throws and is
    // logged by run().
    if (response.status() != 200) {
        return fallback;
    }
    const Json& answer = response.json();
    if (!answer.is_object()) {
        throw std::runtime_error("the answer is not a JSON object");
    }
    // A missing list counts as empty and ends in the fallback; a value of another type throws.
    const Json items = answer.value(list_key, Json::array());
    if (!items.is_array()) {
        throw std::runtime_error(std::string("'") + list_key + "' is not a list");
    }
    std::string lines;
    for (const Json& item : items) {
        // One incomplete item discards the lines already built, because the exception leaves
        // before they are returned.
        if (!item.is_object() || !item.contains(first) || !item.contains(second)) {
            throw std::runtime_error(std::string("an item lacks '") + first + "' or '" + second + "'");
        }
        if (!lines.empty()) {
            lines += "\n";
        }
        // With the mail arguments, from "Shop" and subject "Receipt" give "- From: Shop | Subject:
        // Receipt".
        lines += prefix + py_str(item[first]) + separator + py_str(item[second]);
    }
    return lines.empty() ? fallback : lines;
}

// Returns "" when the cloud answers another status or holds no reply, and throws when the answer
// is not an object; run() turns both into the fallback text.
std::string model_briefing(const std::string& key, const std::string& email_summary,
                           const std::string& calendar_summary, std::chrono::system_clock::time_point now) {
    Json system = Json::object();
    system["role"] = "system";
    system["content"] =
        "You are Irvo, a helpful AI assistant. Write a brief, friendly morning briefing. Keep it under 200 words.";
    Json user = Json::object();
    user["role"] = "user";
    user["content"] = "Today is " + format_time("%A, %B %d, %Y", local_tm(now)) + ".\n\nUNREAD EMAILS:\n" +
                      email_summary + "\n\nTODAY'S CALENDAR:\n" + calendar_summary + "\n\nGive me my morning briefing.";
    Json body = Json::object();
    body["messages"] = Json::array({system, user});
    body["mode"] = "fast";
    body["pack_id"] = "general";
    body["provider"] = "anthropic";
    body["model"] = core::kHaikuModel;
    const core::CloudAnswer answer =
        core::cloud_call("POST", core::kCloudChatPath, body, core::CloudCallOptions(kBriefingModelTimeout, key));
    if (answer.status() != 200) {
        // The error body is cut to kLoggedErrorChars, so a long error page cannot flood the log.
        log_line("[BRIEFING] Cloud error: " + std::to_string(answer.status()) + " " +
                 cp_prefix(answer.text(), kLoggedErrorChars));
        return "";
    }
    if (!answer.json().is_object()) {
        throw std::runtime_error("the chat answer is not a JSON object");
    }
    const Json* reply = answer.reply();
    if (!reply || reply->is_null()) {
        return "";
    }
    // A reply that is not a string is turned into text rather than dropped.
    return reply->is_string() ? reply->get<std::string>() : py_str(*reply);
}

// Send failures end here as a log line; a failure while asking for the chat id passes on to
// _send_morning_briefing.
void deliver(RelayLink& relay, const std::string& briefing) {
    // Asked now, not taken from what was known: the briefing holds the user's mail, and a chat
    // that is no longer paired must not get it.
    const Json chat_id = owner_chat_id_now();
    if (!json_truthy(chat_id)) {
        log_line("[BRIEFING] No Telegram chat ID");
        return;
    }
    try {
        // A false result becomes an exception so that both ways of failing share the log line
        // below.
        if (!relay.send_frame(telegram_reply(chat_id, "🌅 Morning Briefing\n\n" + briefing))) {
            throw RelaySendError("no relay connection");
        }
        note_owner_chat_moved_on();  // a pending draft's notice is no longer the last thing shown
        log_line("[BRIEFING] Sent to Telegram");
    } catch (const std::exception& failure) {
        log_line("[BRIEFING] Telegram send error: " + failure_text(failure));
    }
}

void run(RelayLink& relay, std::chrono::system_clock::time_point now) {
    log_line("[BRIEFING] Starting morning briefing...");
    const std::optional<std::string> key = _get_ws_token();
    if (!key) {
        log_line("[BRIEFING] No token, skipping");
        return;
    }
    // The initial text serves twice: as the fallback handed to cloud_list, and as what remains
    // when that call throws. The model's prompt therefore has a sentence under each heading.
    std::string email_summary = "No unread emails.";
    try {
        email_summary =
            cloud_list(std::string(core::kCloudGmailInboxPath) + "?max_results=" + std::to_string(kBriefingListItems),
                       *key, "messages", "from", " | Subject: ", "subject", "- From: ", email_summary);
    } catch (const std::exception& failure) {
        log_line("[BRIEFING] Email fetch error: " + failure_text(failure));
    }
    std::string calendar_summary = "No events today.";
    try {
        calendar_summary = cloud_list(std::string(core::kCloudCalendarEventsPath) +
                                          "?days_ahead=1&max_results=" + std::to_string(kBriefingListItems),
                                      *key, "events", "summary", " at ", "start", "- ", calendar_summary);
    } catch (const std::exception& failure) {
        log_line("[BRIEFING] Calendar fetch error: " + failure_text(failure));
    }
    // Stays empty when model_briefing throws, so the one check below covers a failure and an empty
    // reply alike.
    std::string briefing;
    try {
        briefing = model_briefing(*key, email_summary, calendar_summary, now);
    } catch (const std::exception& failure) {
        log_line("[BRIEFING] Claude error: " + failure_text(failure));
    }
    if (briefing.empty()) {
        briefing = std::string(kFallbackBriefing);
    }
    // Checked after the cloud calls, which may have taken long enough for the link to drop. It can
    // still drop before the send, which deliver() handles.
    if (!relay.connected()) {
        return;
    }
    deliver(relay, briefing);
}

}  // namespace

// Standard exceptions from the run are logged and not passed on, so the caller cannot tell whether
// a briefing went out.
void _send_morning_briefing(RelayLink& relay, std::chrono::system_clock::time_point now) {
    // One briefing at a time: the daily run and the test route never send two at once.
    static std::mutex running;
    // A second caller waits here and then sends a briefing of its own; it is not skipped.
    std::lock_guard lock(running);
    try {
        run(relay, now);
    } catch (const std::exception& failure) {
        log_line("[BRIEFING] Error: " + failure_text(failure));
    }
}

}  // namespace irvo::messaging
