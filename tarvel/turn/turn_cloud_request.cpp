#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

HttpResponse turn_cloud_request(const TurnState& turn, std::string_view method, const std::string& url,
                                const std::optional<std::string>& json_text, core::CloudCallOptions options) {
    return request_while_client_stays(
        turn_client_gone(turn), std::move(options),
        [&](const core::CloudCallOptions& watched) { return core::cloud_request(method, url, json_text, watched); });
}

}  // namespace irvo::turn
