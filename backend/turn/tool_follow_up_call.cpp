#include <stdexcept>

#include "backend/core/core.h"
#include "backend/turn/mail_calendar_shell.h"
#include "common/failure/failure.h"
#include "common/http/stream.h"
#include "common/log.h"
#include "common/text/text.h"

namespace irvo::turn {

std::optional<Json> tool_follow_up_call(TurnState& turn, const std::string& current_response, const std::string& report,
                                        const std::string& provider, const std::string& model) {
    turn.messages.push_back(Json{{"role", "assistant"}, {"content", current_response}});
    turn.messages.push_back(Json{{"role", "user"}, {"content", report}});
    const std::string& pack_id = core::settings().ACTIVE_PACK_ID;
    const Json body{{"messages", turn.messages},
                    {"mode", turn.ctx.mode_tag.empty() ? "fast" : turn.ctx.mode_tag},
                    {"pack_id", pack_id.empty() ? "general" : pack_id},
                    {"provider", provider},
                    {"model", model}};
    const HttpResponse resp_next = post_cloud_chat(turn, turn.url, body);
    if (resp_next.status / 100 != 2) {
        return std::nullopt;
    }
    Json data_next = parse_json(resp_next.body);
    if (!json_truthy(data_next)) {
        return Json::object();
    }
    if (!data_next.is_object()) {
        throw std::runtime_error("the answer is not a JSON object");
    }
    return data_next;
}

std::string follow_up_reply(const Json& data_next) {
    const auto reply = data_next.find("reply");
    if (reply == data_next.end() || !json_truthy(*reply)) return "";
    if (!reply->is_string()) {
        throw std::runtime_error("the answer's reply is not text");
    }
    return reply->get<std::string>();
}

std::string report_to_model(TurnState& turn, const ChatToolCall& call, const std::string& report,
                            const std::string& fallback, std::string_view failure_log) {
    try {
        const std::optional<Json> data_next =
            tool_follow_up_call(turn, call.current_response, report, "anthropic", "claude-haiku-4-5-20251001");
        return data_next ? trim(follow_up_reply(*data_next)) : fallback;
    } catch (const ClientDisconnected&) {
        throw;
    } catch (const std::exception& failure) {
        if (!failure_log.empty()) log_line(std::string(failure_log) + error_text(failure));
        return fallback;
    }
}

}  // namespace irvo::turn
