/*
 * Runs a cloud request under request_while_client_stays. The lambda must send the options it is
 * handed, because the caller's `options` have been moved away by then.
 */
#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

core::CloudAnswer turn_cloud_request(const std::function<bool()>& client_gone, std::string_view method,
                                     const std::string& url, const std::optional<std::string>& json_text,
                                     core::CloudCallOptions options) {
    return request_while_client_stays(client_gone, std::move(options), [&](const core::CloudCallOptions& watched) {
        return core::cloud_request(method, url, json_text, watched);
    });
}

}  // namespace irvo::turn
