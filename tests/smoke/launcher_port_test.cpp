#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "launcher/launcher.h"

TEST(LauncherPort, DefaultsAndRejectsNonDecimal) {
    ::unsetenv("IRVO_PORT");
    EXPECT_EQ(irvo::launcher::serving_port(), 8001);
    ::setenv("IRVO_PORT", "8002", 1);
    EXPECT_EQ(irvo::launcher::serving_port(), 8002);
    for (const char* bad : {"", "abc", "80a", "99999"}) {
        ::setenv("IRVO_PORT", bad, 1);
        EXPECT_THROW(irvo::launcher::serving_port(), std::invalid_argument) << bad;
    }
    ::unsetenv("IRVO_PORT");
}
