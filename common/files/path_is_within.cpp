#include "common/files/files.h"

namespace irvo {

bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const std::string& in = inner.native();
    const std::string& out = outer.native();
    if (!in.starts_with(out)) return false;
    return in.size() == out.size() || out.ends_with('/') || in[out.size()] == '/';
}

}  // namespace irvo
