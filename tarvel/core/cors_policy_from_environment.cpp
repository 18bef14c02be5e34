/*
 * Builds the list of allowed browser origins from a comma-separated variable or, when that is not
 * set, from the local port.
 */
#include "tarvel/core/core.h"
#include "common/env/env.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"

namespace irvo::core {

CorsPolicy cors_policy_from_environment() {
    CorsPolicy policy;
    if (const auto listed = env_value("IRVO_CORS_ORIGINS")) {
        for (const std::string_view item : split_on(*listed, ",")) {
            if (std::string origin = trim(item); !origin.empty()) {
                policy.allowed_origins.push_back(std::move(origin));
            }
        }
        // The variable replaces the local addresses altogether: a value of " , " leaves the list
        // empty and does not fall through to them.
        return policy;
    }
    const std::string port = env_value("IRVO_PORT").value_or("8001");
    policy.allowed_origins = {"http://127.0.0.1:" + port, "http://localhost:" + port};
    return policy;
}

}  // namespace irvo::core
