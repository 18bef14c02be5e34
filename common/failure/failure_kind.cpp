/*
 * Reads the object's dynamic type with typeid and demangles it, falling back to the mangled name
 * when that fails.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "common/failure/failure.h"

namespace irvo {

std::string failure_kind(const std::exception& failure) {
    const char* mangled = typeid(failure).name();
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so free must release it.
    const std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                                &std::free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

}  // namespace irvo
