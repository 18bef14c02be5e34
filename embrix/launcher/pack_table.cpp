/*
 * Holds the fixed table of packs and the two look-ups over it, both linear scans that compare ids
 * exactly.
 */
#include "embrix/launcher/pack_table.h"

#include <algorithm>

namespace irvo::launcher {

// Defined constexpr so that the table is built at compile time: no start-up order to worry about.
constexpr std::array<PackRecord, kPackCount> PACKS = {{
    {"general", "General", "packs/general/persona.md", "irvo_general", true},
    {"code", "Code", "packs/code/persona.md", "irvo_code", true},
    {"legal", "Legal", "packs/legal/persona.md", "irvo_legal", false},
    {"realtor", "Realtor", "packs/realtor/persona.md", "irvo_realtor", false},
    {"medical", "Medical", "packs/medical/persona.md", "irvo_medical", false},
    {"commercial_realtor", "Commercial Realtor", "packs/commercial_realtor/persona.md", "irvo_commercial_realtor",
     false},
    {"fitness", "Fitness", "packs/fitness/persona.md", "irvo_fitness", true},
}};

// Each index is written out by hand: a new pack needs a row in PACKS, a larger kPackCount and an
// entry here. An entry left out would be an empty view, which is_known_pack would then accept as
// an id.
constexpr std::array<std::string_view, kPackCount> ALL_KNOWN_PACKS = {
    PACKS[0].id, PACKS[1].id, PACKS[2].id, PACKS[3].id, PACKS[4].id, PACKS[5].id, PACKS[6].id,
};

const PackRecord* find_pack(std::string_view id) {
    const auto found = std::find_if(PACKS.begin(), PACKS.end(), [id](const PackRecord& row) { return row.id == id; });
    // The pointer leads into the static table, so it stays valid and the caller must not free it.
    return found == PACKS.end() ? nullptr : &*found;
}

bool is_known_pack(std::string_view id) {
    return std::find(ALL_KNOWN_PACKS.begin(), ALL_KNOWN_PACKS.end(), id) != ALL_KNOWN_PACKS.end();
}

}  // namespace irvo::launcher
