#pragma once

#include <array>
#include <string_view>

namespace irvo::launcher {

// One pack: a persona of the assistant with its own database and persona file.
struct PackRecord {
    std::string_view id;
    std::string_view display_name;
    std::string_view persona_path;  // relative to the base folder
    std::string_view db_name;
    bool supports_projects;
};

inline constexpr std::size_t kPackCount = 7;

// Every known pack, in display order. Constant for the life of the process.
extern const std::array<PackRecord, kPackCount> PACKS;

// The pack ids in the order of PACKS.
extern const std::array<std::string_view, kPackCount> ALL_KNOWN_PACKS;

inline constexpr std::string_view DEFAULT_PACK_ID = "general";

// The row whose id equals `id` exactly (no trimming, no case folding), or null.
const PackRecord* find_pack(std::string_view id);

// Whether `id` is one of ALL_KNOWN_PACKS (exact comparison).
bool is_known_pack(std::string_view id);

}  // namespace irvo::launcher
