/*
 * Asks the cloud for a web search by posting the text as a single user message, with the search
 * mode and the active pack, under the stored cloud key.
 */
#include "tarvel/core/core.h"
#include "tarvel/messaging/shared_internal.h"

namespace irvo::messaging {
namespace {

constexpr std::chrono::seconds kWebSearchTimeout{120};

}  // namespace

core::CloudAnswer cloud_web_search(const std::string& text, const std::string& mode) {
    Json message = Json::object();
    message["role"] = "user";
    message["content"] = text;
    const std::string& pack = core::settings().ACTIVE_PACK_ID;
    Json body = Json::object();
    body["messages"] = Json::array({message});
    body["mode"] = mode;
    body["pack_id"] = pack.empty() ? "general" : pack;
    // The key is looked up on each call; a failed lookup does not stop the request, which then
    // carries an empty key.
    core::CloudCallOptions options(kWebSearchTimeout, _get_ws_token().value_or(""));
    options.headers = {{"Accept", "application/json"}};
    return core::cloud_call("POST", core::kCloudWebSearchPath, body, options);
}

}  // namespace irvo::messaging
