#pragma once

#include <time.h>

#include <string>

#include "tests/support/scoped_env.h"

namespace irvo::test {

// Local time is that of `zone` (a TZ value: "UTC", "America/New_York", "IRV-5") while the object
// lives; the zone before is read again once it ends.
class LocalZone {
public:
    explicit LocalZone(const std::string& zone) {
        env_.set("TZ", zone);
        ::tzset();
    }

private:
    struct ReadAgain {
        ~ReadAgain() { ::tzset(); }
    };
    ReadAgain read_again_;  // ends after env_ has put TZ back
    ScopedEnv env_;
};

}  // namespace irvo::test
