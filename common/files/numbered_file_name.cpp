#include <string>

#include "common/files/files.h"

namespace irvo {

std::string numbered_file_name(std::string_view name, int n) {
    return n <= 1 ? std::string(name) : fit_file_name(name, "_" + std::to_string(n));
}

}  // namespace irvo
