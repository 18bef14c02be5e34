/*
 * Picks the per-user location of pack_config.json by the system name that uname reports at run
 * time.
 */
#include <sys/utsname.h>

#include <string_view>

#include "tarvel/core/core.h"
#include "common/env/env.h"

namespace irvo::core {
namespace {

std::string system_name() {
    utsname names{};
    if (::uname(&names) != 0) {
        // An empty name matches neither system tested below, so a failed uname leads to the
        // .config path.
        return {};
    }
    return names.sysname;
}

}  // namespace

std::string get_pack_config_path() {
    const std::string system = system_name();
    std::filesystem::path path;
    if (system == "Darwin") {
        path = home_folder() / "Library" / "Application Support" / "Irvo" / "pack_config.json";
    } else if (system == "Windows") {
        // Without APPDATA the path turns relative: "Irvo/pack_config.json".
        path = std::filesystem::path(env_value("APPDATA").value_or("")) / "Irvo" / "pack_config.json";
    } else {
        path = home_folder() / ".config" / "Irvo" / "pack_config.json";
    }
    return path.string();
}

}  // namespace irvo::core
