#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How the storage area reaches its server: the connection settings read from the environment,
// and what the process has learnt about loopback servers and TLS.
namespace irvo::storage {

// IRVO_DB_HOST (default "localhost"), IRVO_DB_PORT (default 5432), IRVO_DB_USER (default "irvo")
// and IRVO_DB_PASSWORD (none by default), read now. A host that starts with "/" names the folder
// of the server's unix socket. Throws std::invalid_argument, naming IRVO_DB_PORT, when the port is
// no whole number from 1 to 65535.
struct ConnectionSettings {
    std::string host;
    std::int64_t port = 0;
    std::string user;
    std::optional<std::string> password;
};
ConnectionSettings connection_settings();

// The libpq connection string for `database` on the server of `settings`. A server on this
// machine (a socket folder or a loopback host) is reached without asking for GSSAPI encryption,
// which a local connection never needs, unless the user set PGGSSENCMODE.
std::string connection_string(const ConnectionSettings& settings, const std::string& database);

// Whether `host` names this machine over TCP: "localhost", 127.x.x.x or ::1.
bool is_loopback_host(const std::string& host);

// Whether connections to `database` on the server of `settings` have found the `vector` type.
// Once one has, later connections skip the check that opens each scope, until a statement fails
// for want of the type (the extension was dropped): forget_vector_type, and the next connection
// checks again.
bool vector_type_seen(const ConnectionSettings& settings, const std::string& database);
void remember_vector_type(const ConnectionSettings& settings, const std::string& database);
void forget_vector_type(const ConnectionSettings& settings, const std::string& database);

// libpq's default first asks a TCP server for TLS and goes on in the clear when the server has
// none: a wasted round trip on every connection. For a server on this machine reached over TCP
// (localhost, 127.x.x.x, ::1) the process remembers what its connections found, so that later
// connections to a server without TLS do not ask. Socket folders, other hosts, and a PGSSLMODE
// the user set are left to libpq.
enum class LoopbackTls {
    not_applicable,  // not a loopback TCP server, or the user chose the TLS mode
    unknown,         // no connection has told yet
    absent,          // the server has no TLS: connect without asking
    present,         // the server speaks TLS: ask as usual
};
LoopbackTls loopback_tls(const ConnectionSettings& settings);
void remember_loopback_tls(const ConnectionSettings& settings, bool in_use);
// Drops what was learnt, so that the next connection asks again (after a failed connection).
void forget_loopback_tls(const ConnectionSettings& settings);

}  // namespace irvo::storage
