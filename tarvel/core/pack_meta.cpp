/*
 * Describes one pack as JSON: the id asked for if there is one, else the active pack, else the
 * default.
 */
#include "tarvel/core/core.h"
#include "common/text/case_mapping.h"
#include "common/text/white_space.h"

namespace irvo::core {

Json pack_meta(const std::optional<std::string>& pack_id) {
    // Emptiness is judged before trimming: a blank id asks for "general", not the running pack.
    std::string candidate(launcher::DEFAULT_PACK_ID);
    if (pack_id && !pack_id->empty()) {
        candidate = *pack_id;
    } else if (!settings().ACTIVE_PACK.id.empty()) {
        candidate = settings().ACTIVE_PACK.id;
    }
    std::string id = to_lower(trim(candidate));
    // Replacing an unknown id here is what allows the lookup below to be dereferenced; the default
    // pack has to be in the table.
    if (launcher::find_pack(id) == nullptr) {
        id = std::string(launcher::DEFAULT_PACK_ID);
    }
    const launcher::PackRecord& row = *launcher::find_pack(id);

    Json answer = Json::object();
    answer["id"] = row.id.empty() ? id : std::string(row.id);
    // A row without a display name gets one from its id, so "general" would show as "General".
    answer["display_name"] = row.display_name.empty() ? title_case(id) : std::string(row.display_name);
    answer["supports_projects"] = row.supports_projects;
    return answer;
}

}  // namespace irvo::core
