// set_cloud_key: stores the Irvo cloud key for the local user of the running pack's database.
//
//   set_cloud_key < key-file        or, on a terminal, set_cloud_key and type the key
//
// The database is the one the server uses (IRVO_DB_* and the pack from IRVO_LOCAL_PACK or the
// pack choice file). The key is never taken from the command line and never printed. Exits 0 when
// stored, 1 when the input was refused or storing failed, 2 when called with arguments.

#include <unistd.h>

#include <csignal>
#include <exception>
#include <string>

#include "tarvel/core/core.h"
#include "common/log.h"
#include "common/text/lines.h"
#include "tools/set_cloud_key/set_cloud_key.h"

int main(int argc, char**) {
    using namespace irvo;
    std::signal(SIGPIPE, SIG_IGN);
    if (argc > 1) {
        log_error_line("set_cloud_key takes no arguments: the key is read from standard input.");
        return 2;
    }
    try {
        // An unknown pack is refused before the key is asked for: the key would land in another
        // pack's database than the one meant.
        const std::string pack_id = core::requested_pack_id(core::read_pack_from_config());
        if (!launcher::is_known_pack(pack_id)) {
            log_error_line("There is no pack '" + pack_id +
                           "' (IRVO_LOCAL_PACK or the saved pack choice): nothing was "
                           "stored. Valid pack ids: " +
                           core::known_pack_ids_text() + ".");
            return 1;
        }
        const std::string key =
            set_cloud_key::cloud_key_from_input(set_cloud_key::read_key_input(STDIN_FILENO, "Irvo cloud key: "));

        core::Settings settings;
        settings.ACTIVE_PACK_ID = pack_id;
        settings.ACTIVE_PACK = *launcher::find_pack(settings.ACTIVE_PACK_ID);
        core::install_settings(settings);

        set_cloud_key::store_cloud_key(key, settings.ACTIVE_PACK_ID);
        log_line("Cloud key stored for the local user of the " + settings.ACTIVE_PACK_ID + " pack's database.");
        return 0;
    } catch (const set_cloud_key::KeyRefused& refused) {
        log_error_line(refused.what());
    } catch (const std::exception& error) {
        // Database and system errors name what failed, never the values sent.
        log_error_line("Cannot store the key: " + one_line(error.what()));
    }
    return 1;
}
