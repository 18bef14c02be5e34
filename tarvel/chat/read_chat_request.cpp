/*
 * Turns the JSON body of a chat request into a ChatRequest and refuses a body that no turn could
 * start from. A body that is not an object raises std::invalid_argument, while a missing message
 * or conversation id is an HttpError 400. The message is tested first, so a request lacking both
 * is told about the message. The attachments are moved out of the body only after these tests have
 * passed.
 */
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tarvel/chat/chat.h"
#include "tarvel/chat/chat_internal.h"
#include "tarvel/core/core.h"
#include "tarvel/storage/storage.h"
#include "common/http/body_text.h"
#include "common/http/http_error.h"
#include "common/text/case_mapping.h"
#include "common/text/white_space.h"

namespace irvo::chat {
namespace {

constexpr std::string_view kProjectChatFirst =
    "Select a Project Chat first (click \u2018+ New Project Chat\u2019 or pick one under the project).";

// A missing key reads as null, so an absent value and an explicit null look alike in the request.
Json value_of(const Json& body, const char* key) {
    return body.contains(key) ? body[key] : Json(nullptr);
}

}  // namespace

ChatRequest read_chat_request(Json body) {
    if (!body.is_object()) {
        throw std::invalid_argument("the chat request body must be a JSON object, not " + py_repr(body));
    }
    ChatRequest request;
    request.mode = json_is_empty(body, "mode") ? "" : to_lower(trim(py_str(body["mode"])));
    request.pack_id = body_text(body, "pack_id");
    // An empty pack id falls back to the configured one, then to "general"; lower-casing comes
    // last so that the configured value is normalised too.
    if (request.pack_id.empty()) request.pack_id = core::settings().ACTIVE_PACK_ID;
    if (request.pack_id.empty()) request.pack_id = "general";
    request.pack_id = to_lower(trim(request.pack_id));

    // Trimmed in place: a message may be tens of megabytes.
    request.message = body_text(body, "message");
    // The tail is erased first because begin counts from the unshifted front. For "  hi \n" begin
    // is 2 and the kept size is 2: erase(4) leaves "  hi", then erase(0, 2) leaves "hi".
    if (const std::string_view kept = trim_view(request.message); kept.size() != request.message.size()) {
        const auto begin = static_cast<std::size_t>(kept.data() - request.message.data());
        request.message.erase(begin + kept.size());
        request.message.erase(0, begin);
    }
    request.workspace_id = value_of(body, "workspace_id");
    request.client_time_ms = value_of(body, "client_time_ms");
    request.client_tz = trim(body_text(body, "client_tz"));

    if (request.message.empty()) {
        throw HttpError(400, "message is required");
    }
    if (json_is_empty(body, "conversation_id")) {
        throw HttpError(400, std::string(kProjectChatFirst));
    }
    const std::optional<std::int64_t> number = conversation_number(body["conversation_id"]);
    if (!number) {
        throw HttpError(400,
                        "conversation_id must be a positive whole number, not " + py_repr(body["conversation_id"]));
    }
    request.conversation_id = *number;

    // Taken out of the body, which is the caller's no more: the list is never held twice.
    if (!storage::message_attachments(body).empty()) request.attachments = std::move(body["attachments"]);
    request.skill_category = trim(body_text(body, "skill_category"));
    return request;
}

}  // namespace irvo::chat
