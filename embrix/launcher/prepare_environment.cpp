#include <cstdlib>
#include <string>

#include "common/env/env.h"
#include "embrix/launcher/launcher.h"

namespace irvo::launcher {

void prepare_environment() {
    // Every HTTPS client of the process, and every child process, trusts the same bundle. The
    // verifying client context that loads it is made by the first HTTPS request (http_client),
    // which also makes it the default for connections opened without a context of their own.
    const std::string bundle = certificate_bundle();
    ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    ::setenv("REQUESTS_CA_BUNDLE", bundle.c_str(), 1);

    if (env_value("IRVO_LOCAL_PACK").value_or("").empty()) {
        ::setenv("IRVO_LOCAL_PACK", "general", 1);
    }
}

}  // namespace irvo::launcher
