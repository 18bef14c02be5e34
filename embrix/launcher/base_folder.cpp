/*
 * Locates the running executable through /proc/self/exe; canonical throws when it cannot resolve
 * it.
 */
#include <filesystem>

#include "embrix/launcher/launcher.h"

namespace irvo::launcher {

std::filesystem::path base_folder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path();
}

}  // namespace irvo::launcher
