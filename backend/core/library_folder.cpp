#include <dlfcn.h>

#include "backend/core/core.h"

namespace irvo::core {

std::filesystem::path library_folder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&library_folder), &info) != 0 && info.dli_fname != nullptr) {
        const std::filesystem::path object(info.dli_fname);
        // For code linked into the program itself the loader may report argv[0], which can be
        // relative or a bare name; the program's own link is exact.
        if (object.is_absolute()) {
            return std::filesystem::canonical(object).parent_path();
        }
    }
    return std::filesystem::canonical("/proc/self/exe").parent_path();
}

}  // namespace irvo::core
