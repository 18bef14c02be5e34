#pragma once

#include <optional>
#include <string>
#include <vector>

namespace irvo::test {

// Sets or unsets environment variables for the life of the object and restores what was
// there before (set, unset or empty) when it ends.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace irvo::test
