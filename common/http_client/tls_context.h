#pragma once

#include <Poco/Net/Context.h>

namespace irvo {

// The verifying TLS client context that every outgoing HTTPS request uses: the trusted roots of
// the system (SSL_CERT_FILE and SSL_CERT_DIR when set), peer verification and a host name check.
// Made on first use and made again when those variables change; any thread may call it. Clients
// that open TLS connections of their own (a WebSocket, say) take it from here.
Poco::Net::Context::Ptr client_tls_context();

}  // namespace irvo
