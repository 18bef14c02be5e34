/*
 * Keeps in memory, for the whole process, whether connections to each loopback server turned out
 * to use TLS. remember_loopback_tls stores a finding, loopback_tls answers from it, and
 * forget_loopback_tls returns the server to unknown.
 */
#include <map>
#include <mutex>
#include <string>

#include "tarvel/storage/connection_settings.h"
#include "common/env/env.h"

namespace irvo::storage {
namespace {

// What connections found about each loopback server, by "host port".
std::mutex loopback_tls_mutex;
std::map<std::string, bool> loopback_tls_found;  // guarded by loopback_tls_mutex

std::string server_key(const ConnectionSettings& settings) {
    return settings.host + " " + std::to_string(settings.port);
}

}  // namespace

LoopbackTls loopback_tls(const ConnectionSettings& settings) {
    // Decided before the lock is taken: findings stored for such settings are not consulted.
    if (!is_loopback_host(settings.host) || env_value("PGSSLMODE")) {
        return LoopbackTls::not_applicable;
    }
    std::lock_guard lock(loopback_tls_mutex);
    const auto found = loopback_tls_found.find(server_key(settings));
    if (found == loopback_tls_found.end()) {
        return LoopbackTls::unknown;
    }
    return found->second ? LoopbackTls::present : LoopbackTls::absent;
}

void remember_loopback_tls(const ConnectionSettings& settings, bool in_use) {
    std::lock_guard lock(loopback_tls_mutex);
    loopback_tls_found[server_key(settings)] = in_use;
}

void forget_loopback_tls(const ConnectionSettings& settings) {
    std::lock_guard lock(loopback_tls_mutex);
    loopback_tls_found.erase(server_key(settings));
}

}  // namespace irvo::storage
