#include <exception>

#include "tarvel/messaging/messaging_internal.h"
#include "tarvel/storage/storage.h"
#include "common/log.h"

namespace irvo::messaging {

std::optional<std::string> _get_ws_token() {
    try {
        storage::DbScope scope = storage::db();
        const pqxx::result rows = scope.exec("SELECT local_api_key FROM local_settings LIMIT 1");
        if (rows.empty() || rows[0][0].is_null()) {
            return std::nullopt;
        }
        std::string key = rows[0][0].as<std::string>();
        if (key.empty()) {
            return std::nullopt;
        }
        return key;
    } catch (const std::exception& failure) {
        log_line("[WS_CLIENT] DB error: " + failure_text(failure));
        return std::nullopt;
    }
}

}  // namespace irvo::messaging
