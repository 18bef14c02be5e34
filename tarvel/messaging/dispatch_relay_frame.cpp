/*
 * Takes the text of one relay frame, parses it and passes it to the handler chosen by its "type"
 * member. Failures end here as a log line, so the caller sees no exception from parsing or from a
 * handler.
 */
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/shared_internal.h"
#include "common/log.h"

namespace irvo::messaging {
namespace {

void run_handler(const RelayHandler& handler, const Json& frame, RelayLink& relay) {
    // A handler may be left unset; its frames are then logged but otherwise dropped.
    if (handler) {
        handler(frame, relay);
    }
}

void dispatch(const Json& frame, const RelayHandlers& handlers, RelayLink& relay) {
    if (!frame.is_object()) {
        // Valid JSON such as [1] gets this far; the throw is caught in dispatch_relay_frame and
        // logged as an error.
        throw std::runtime_error("the frame is not a JSON object");
    }
    const auto type_member = frame.find("type");
    // A missing type becomes empty text and a non-string one its printed form, so 5 reads as "5";
    // both end in the last branch, which only logs.
    const std::string type = type_member == frame.end() ? std::string()
                             : type_member->is_string() ? type_member->get<std::string>()
                                                        : py_str(*type_member);
    if (type == "pong") {
        return;
    }
    if (type == "telegram_message") {
        log_line("[WS_CLIENT] Telegram: " + log_preview(member_text(frame, "text")));
        run_handler(handlers.telegram_message, frame, relay);
    } else if (type == "slack_message") {
        log_line("[WS_CLIENT] Slack: " + log_preview(member_text(frame, "text")));
        run_handler(handlers.slack_message, frame, relay);
    } else if (type == "email_notification") {
        log_line("[WS_CLIENT] Email from " + log_preview(member_text(frame, "from")) + ": " +
                 log_preview(member_text(frame, "subject")));
        run_handler(handlers.email_notification, frame, relay);
    } else {
        log_line("[WS_CLIENT] Received: type=" + log_preview(type));
    }
}

}  // namespace

void dispatch_relay_frame(const std::string& text, const RelayHandlers& handlers, RelayLink& relay) {
    try {
        const std::optional<Json> frame = try_parse_json(text);
        if (!frame) {
            log_line("[WS_CLIENT] Invalid JSON received");
            return;
        }
        dispatch(*frame, handlers, relay);
    } catch (const JsonParseError&) {
        // This also catches a JsonParseError that escapes a handler, not just one from the frame's
        // own text.
        log_line("[WS_CLIENT] Invalid JSON received");
    } catch (const std::exception& failure) {
        // A failing handler costs its own frame only: the connection and the frames behind it stay.
        log_line("[WS_CLIENT] Error: " + failure_text(failure));
    } catch (...) {
        log_line("[WS_CLIENT] Error: unknown failure");
    }
}

}  // namespace irvo::messaging
