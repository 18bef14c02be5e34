/*
 * Asks the cloud which chat belongs to a key, keeping "the cloud has answered" (a JSON value)
 * apart from "the lookup failed" (nullopt).
 */
#include "tarvel/core/core.h"
#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/messaging.h"

namespace irvo::messaging {
namespace {

constexpr std::chrono::seconds kChatIdLookupTimeout{10};

}  // namespace

std::optional<Json> lookup_telegram_chat_id(const std::string& key) {
    try {
        const core::CloudAnswer response = core::cloud_call("GET", core::kCloudTelegramChatIdPath, std::nullopt,
                                                            core::CloudCallOptions(kChatIdLookupTimeout, key));
        // A refused key counts as an answer too; a 500, say, falls through to nullopt instead.
        if (response.status() == 404 || response.status() == 401 || response.status() == 403) {
            return Json("");  // the cloud says no chat is paired with this key
        }
        if (response.status() != 200) {
            return std::nullopt;
        }
        const Json& answer = response.json();
        if (!answer.is_object()) {
            return std::nullopt;
        }
        // The id keeps the JSON type the cloud sent, and a null member stays null.
        return answer.value("chat_id", Json(""));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace irvo::messaging
