#include <chrono>
#include <string>
#include <string_view>

#include "tarvel/storage/connection_settings.h"
#include "tarvel/storage/storage.h"
#include "common/env/env.h"

namespace irvo::storage {
namespace {

// How long libpq waits for a server before it gives up.
constexpr std::chrono::seconds kConnectTimeout{10};

// Time stamps are read as text in ISO form ("2025-03-05 10:00:00"), whatever date style the
// server or the database is set to. No JIT compilation: our statements are short, and the one
// long kind, a scan over stored vectors, spends its time in the `vector` functions; compiling
// its expressions would add some 20 ms to each recall.
constexpr std::string_view kSessionOptions = "-c DateStyle=ISO -c jit=off";

// A value in libpq's key='value' form: backslash and single quote escaped with a backslash.
std::string conninfo_value(std::string_view value) {
    std::string out = "'";
    for (const char c : value) {
        if (c == '\\' || c == '\'') {
            out += '\\';
        }
        out += c;
    }
    out += '\'';
    return out;
}

}  // namespace

ConnectionSettings connection_settings() {
    ConnectionSettings settings;
    settings.host = env_value("IRVO_DB_HOST").value_or("localhost");
    // A port that is no port fails here, naming the setting, before any connection attempt.
    settings.port = port_setting("IRVO_DB_PORT", "5432", 1);
    settings.user = env_value("IRVO_DB_USER").value_or("irvo");
    settings.password = env_value("IRVO_DB_PASSWORD");
    return settings;
}

std::string connection_string(const ConnectionSettings& settings, const std::string& database) {
    std::string text = "host=" + conninfo_value(settings.host) +
                       " port=" + conninfo_value(std::to_string(settings.port)) +
                       " user=" + conninfo_value(settings.user) + " dbname=" + conninfo_value(database) +
                       " connect_timeout=" + conninfo_value(std::to_string(kConnectTimeout.count())) +
                       " options=" + conninfo_value(kSessionOptions);
    if (settings.password) {
        text += " password=" + conninfo_value(*settings.password);
    }
    const bool local = settings.host.starts_with('/') || is_loopback_host(settings.host);
    if (local && !env_value("PGGSSENCMODE")) {
        text += " gssencmode='disable'";
    }
    if (loopback_tls(settings) == LoopbackTls::absent) {
        text += " sslmode='disable'";
    }
    return text;
}

std::string connection_string(const std::string& database) {
    return connection_string(connection_settings(), database);
}

}  // namespace irvo::storage
