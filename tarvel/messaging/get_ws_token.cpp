/*
 * Reads the newest cloud key and, when that fails, records why, so that a caller can tell a
 * missing key from a database failure. Exceptions derived from std::exception become fields of the
 * result.
 */
#include <exception>
#include <utility>

#include "tarvel/messaging/messaging_state_internal.h"
#include "tarvel/messaging/shared_internal.h"
#include "tarvel/storage/storage.h"
#include "common/log.h"
#include "common/text/lines.h"

namespace irvo::messaging {

WsTokenLookup look_up_ws_token() {
    WsTokenLookup lookup;
    try {
        lookup.key = storage::newest_cloud_key();
    } catch (const std::exception& failure) {
        log_line("[WS_CLIENT] DB error: " + failure_text(failure));
        lookup.database_failed = true;
        lookup.database_unreachable = storage::is_database_unreachable(failure);
        // Cause and advice are filled in only for an unreachable database; other errors set just
        // database_failed.
        if (lookup.database_unreachable) {
            const storage::DatabaseOutageCause cause = storage::database_outage_cause(one_line(failure.what()));
            lookup.unreachable_cause = cause.text;
            lookup.start_database_helps = cause.start_database;
        }
    }
    return lookup;
}

std::optional<std::string> _get_ws_token() {
    // Drops the reason: no key and a failed read both give nullopt.
    return look_up_ws_token().key;
}

}  // namespace irvo::messaging
