#include <exception>

#include "tarvel/storage/storage.h"
#include "common/text/utf8_decode.h"

namespace irvo::storage {

Json get_stored_token() {
    try {
        if (const std::optional<std::string> key = newest_cloud_key()) {
            return Json{{"ok", true}, {"token", *key}};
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
