/*
 * Names the failure's dynamic type, demangled where possible, before its message, as in
 * "std::runtime_error: disk full"; the demangled name is malloc'd, hence the free.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "common/log.h"

namespace irvo {

std::string describe_failure(const std::exception& failure) {
    const char* mangled = typeid(failure).name();
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    const std::string kind = status == 0 && demangled ? demangled.get() : mangled;
    return kind + ": " + failure.what();
}

}  // namespace irvo
