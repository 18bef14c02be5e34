/*
 * Picks the pack id by precedence: a non-empty environment value, then a non-empty saved id, then
 * the default.
 */
#include "backend/core/core.h"
#include "common/env/env.h"
#include "common/log.h"
#include "common/text/text.h"

namespace irvo::core {

std::string resolve_pack_id(const std::optional<std::string>& saved) {
    std::string chosen = std::string(launcher::DEFAULT_PACK_ID);
    if (const auto from_env = env_value("IRVO_LOCAL_PACK"); from_env && !from_env->empty()) {
        chosen = *from_env;
    } else if (saved && !saved->empty()) {
        chosen = *saved;
    }
    // Normalised before the lookup, so " General " is looked up as "general"; an unknown id falls
    // back to the default with a warning.
    std::string pack_id = to_lower(trim(chosen));
    if (!launcher::is_known_pack(pack_id)) {
        log_line("[PACK WARNING] Invalid pack '" + pack_id + "', defaulting to 'general'");
        pack_id = std::string(launcher::DEFAULT_PACK_ID);
    }
    return pack_id;
}

}  // namespace irvo::core
