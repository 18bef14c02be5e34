#include <dlfcn.h>

#include "tarvel/core/core.h"

namespace irvo::core {
namespace {

// The file the loader took this code from, when it names it by an absolute path. For code linked
// into the program itself the loader may report argv[0], which can be relative or a bare name.
std::optional<std::filesystem::path> own_object_file() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&own_object_file), &info) != 0 && info.dli_fname != nullptr) {
        const std::filesystem::path object(info.dli_fname);
        if (object.is_absolute()) {
            return object;
        }
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path library_folder() {
    if (const auto object = own_object_file()) {
        return std::filesystem::canonical(*object).parent_path();
    }
    return std::filesystem::canonical("/proc/self/exe").parent_path();
}

std::filesystem::path library_folder_as_named() {
    if (const auto object = own_object_file()) {
        return object->lexically_normal().parent_path();
    }
    // The program's own link is already resolved by the system: the best name there is.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace irvo::core
