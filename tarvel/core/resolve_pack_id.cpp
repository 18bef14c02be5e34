/*
 * Decides which pack runs: the environment variable first, then the saved choice, then the
 * default. requested_pack_id only normalises the choice and resolve_pack_id replaces an unknown
 * one, so a difference between their results tells resolve_settings that a request was rejected.
 */
#include "tarvel/core/core.h"
#include "common/env/env.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/white_space.h"

namespace irvo::core {

std::string requested_pack_id(const std::optional<std::string>& saved) {
    std::string chosen = std::string(launcher::DEFAULT_PACK_ID);
    // An empty variable counts as not set, but one holding just spaces beats the saved choice and
    // trims to an empty id.
    if (const auto from_env = env_value("IRVO_LOCAL_PACK"); from_env && !from_env->empty()) {
        chosen = *from_env;
    } else if (saved && !saved->empty()) {
        chosen = *saved;
    }
    return to_lower(trim(chosen));
}

std::string resolve_pack_id(const std::optional<std::string>& saved) {
    std::string pack_id = requested_pack_id(saved);
    if (!launcher::is_known_pack(pack_id)) {
        log_line("[PACK WARNING] Invalid pack '" + pack_id + "', defaulting to 'general'");
        pack_id = std::string(launcher::DEFAULT_PACK_ID);
    }
    return pack_id;
}

std::string known_pack_ids_text() {
    std::string text;
    for (const std::string_view id : launcher::ALL_KNOWN_PACKS) {
        text += (text.empty() ? "" : ", ") + std::string(id);
    }
    return text;
}

}  // namespace irvo::core
