/*
 * Changes environment variables for the life of an object and puts them back at its end. Both set
 * and unset first call remember, which keeps the value from before the first change.
 */
#include "tests/support/scoped_env.h"

#include <algorithm>
#include <cstdlib>

#include "common/env/env.h"

namespace irvo::test {

void ScopedEnv::remember(const std::string& name) {
    const bool known =
        std::any_of(saved_.begin(), saved_.end(), [&name](const auto& entry) { return entry.first == name; });
    // A second change to the same name must not save the value set by the first.
    if (known) {
        return;
    }
    saved_.emplace_back(name, env_value(name.c_str()));
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    for (auto entry = saved_.rbegin(); entry != saved_.rend(); ++entry) {
        if (entry->second) {
            ::setenv(entry->first.c_str(), entry->second->c_str(), 1);
        } else {
            ::unsetenv(entry->first.c_str());
        }
    }
}

}  // namespace irvo::test
