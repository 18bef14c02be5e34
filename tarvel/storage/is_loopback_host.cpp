/*
 * Tells from the text alone whether a host is this machine: exactly "localhost", an IPv4 literal
 * whose first byte is 127, or the IPv6 loopback.
 */
#include <arpa/inet.h>

#include "tarvel/storage/connection_settings.h"

namespace irvo::storage {

bool is_loopback_host(const std::string& host) {
    if (host == "localhost") {
        return true;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace irvo::storage
