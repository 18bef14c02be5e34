#include "tarvel/core/core.h"
#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/messaging.h"
#include "tarvel/messaging/morning_briefing_internal.h"
#include "tarvel/messaging/shared_internal.h"
#include "common/http/http_error.h"
#include "common/http/param.h"

namespace irvo::messaging {
namespace {

// How long each forwarded call may take in the cloud.
constexpr std::chrono::seconds kSlackPairTimeout{15};
constexpr std::chrono::seconds kTelegramPairTimeout{10};
constexpr std::chrono::seconds kGmailConnectTimeout{10};

// Forwards one request to the cloud with the user's key and answers the cloud's JSON unchanged,
// whatever its status. Without a key: {"ok": false, "detail": "Not logged in"} when
// `answer_without_key`, else HttpError 401.
Json forward(std::string_view method, std::string_view path, std::chrono::seconds timeout,
             const std::optional<Json>& body, bool answer_without_key) {
    const std::optional<std::string> key = _get_ws_token();
    if (!key) {
        if (!answer_without_key) {
            throw HttpError(401, "Not logged in");
        }
        Json answer = Json::object();
        answer["ok"] = false;
        answer["detail"] = "Not logged in";
        return answer;
    }
    return core::cloud_call(method, path, body, core::CloudCallOptions(timeout, *key)).json();
}

}  // namespace

void register_gmail_send_route(Application& app) {
    app.add_route("POST", "/api/gmail/send", {json_body_param()}, [](Request& request) -> Response {
        return forward("POST", core::kCloudGmailSendPath, kGmailSendTimeout, request.body(), false);
    });
}

void register_slack_pair_route(Application& app) {
    app.add_route("POST", "/api/slack/pair", {}, [](Request&) -> Response {
        return forward("POST", core::kCloudSlackPairPath, kSlackPairTimeout, std::nullopt, false);
    });
}

void register_briefing_test_route(Application& app) {
    app.add_route("POST", "/api/briefing/test", {}, [](Request&) -> Response {
        run_briefing();
        Json answer = Json::object();
        answer["ok"] = true;
        return answer;
    });
}

void register_telegram_pair_route(Application& app) {
    app.add_route("POST", "/api/telegram/pair", {}, [](Request&) -> Response {
        // The paired chat may change with this call: the owner's chat is looked up afresh.
        forget_owner_chat_id();
        Response answer = forward("POST", core::kCloudTelegramPairPath, kTelegramPairTimeout, std::nullopt, true);
        forget_owner_chat_id();
        return answer;
    });
}

void register_gmail_connect_route(Application& app) {
    app.add_route("GET", "/api/gmail/connect", {}, [](Request&) -> Response {
        return forward("GET", core::kCloudGmailConnectPath, kGmailConnectTimeout, std::nullopt, true);
    });
}

}  // namespace irvo::messaging
