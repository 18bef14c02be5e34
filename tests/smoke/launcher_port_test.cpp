/*
 * Checks that the port comes from IRVO_PORT, read anew on each call, with 8001 when it is unset
 * and whitespace around the number ignored.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "embrix/launcher/launcher.h"
#include "tests/support/scoped_env.h"

TEST(LauncherPort, DefaultsAndRejectsNonDecimal) {
    irvo::test::ScopedEnv env;
    env.unset("IRVO_PORT");
    EXPECT_EQ(irvo::launcher::serving_port(), 8001);
    env.set("IRVO_PORT", "8002");
    EXPECT_EQ(irvo::launcher::serving_port(), 8002);
    env.set("IRVO_PORT", " 8003\n");
    EXPECT_EQ(irvo::launcher::serving_port(), 8003);
    // An empty value throws instead of giving the default; 99999 exceeds 65535, the highest port.
    for (const char* bad : {"", "abc", "80a", "99999", "-1", "8001.0", "99999999999999999999"}) {
        env.set("IRVO_PORT", bad);
        EXPECT_THROW(irvo::launcher::serving_port(), std::invalid_argument) << bad;
    }
}
