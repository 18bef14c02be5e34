#include <exception>

#include "tarvel/storage/storage.h"
#include "common/text/text.h"

namespace irvo::storage {

Json get_stored_token() {
    try {
        DbScope scope = db();
        const pqxx::result rows = scope.exec("SELECT local_api_key FROM local_settings ORDER BY id DESC LIMIT 1");
        if (!rows.empty() && !rows[0]["local_api_key"].is_null()) {
            const std::string key = rows[0]["local_api_key"].as<std::string>();
            if (!key.empty()) {
                return Json{{"ok", true}, {"token", key}};
            }
        }
        return Json{{"ok", false}, {"token", nullptr}};
    } catch (const std::exception& error) {
        // Server messages may come in another encoding; the answer must stay valid JSON text.
        return Json{{"ok", false}, {"error", decode_utf8_replace(error.what())}};
    } catch (...) {
        return Json{{"ok", false}, {"error", "unknown error"}};
    }
}

}  // namespace irvo::storage
