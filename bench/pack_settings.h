#pragma once

#include <string>

#include "tarvel/core/core.h"
#include "embrix/launcher/pack_table.h"

namespace irvo::bench {

// Settings of the pack `pack_id` ("general", "code", ...), each other setting at its default: what
// a bench changes of them (the cloud's address, folders) it sets before installing them.
inline irvo::core::Settings pack_settings(const std::string& pack_id) {
    irvo::core::Settings settings;
    settings.ACTIVE_PACK_ID = pack_id;
    settings.ACTIVE_PACK = *irvo::launcher::find_pack(pack_id);
    return settings;
}

}  // namespace irvo::bench
