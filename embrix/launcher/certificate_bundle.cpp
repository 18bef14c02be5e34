#include <filesystem>

#include "embrix/launcher/launcher.h"

// The build may name another bundle; the default is the one the ca-certificates package installs.
#ifndef IRVO_CA_BUNDLE
#define IRVO_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt"
#endif

namespace irvo::launcher {

std::string certificate_bundle() {
    return std::filesystem::absolute(IRVO_CA_BUNDLE).string();
}

}  // namespace irvo::launcher
