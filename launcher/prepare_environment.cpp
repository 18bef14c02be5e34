#include <cstdlib>
#include <string>

#include "launcher/launcher.h"

#ifndef IRVO_CA_BUNDLE
#define IRVO_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt"
#endif

namespace irvo::launcher {

void prepare_environment() {
    // Every HTTPS client of the process, and every child process, trusts the same bundle.
    ::setenv("SSL_CERT_FILE", IRVO_CA_BUNDLE, 1);
    ::setenv("REQUESTS_CA_BUNDLE", IRVO_CA_BUNDLE, 1);

    const char* pack = std::getenv("IRVO_LOCAL_PACK");
    if (pack == nullptr || *pack == '\0') {
        ::setenv("IRVO_LOCAL_PACK", "general", 1);
    }
}

}  // namespace irvo::launcher
