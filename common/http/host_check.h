#pragma once

#include <optional>
#include <string_view>

namespace irvo {

// True when a Host header names the loopback address or localhost ("127.0.0.1", "localhost",
// "[::1]", in any letter case) at the serving port; without a port only when serving on 80.
// Anything else is refused, so a page whose name resolves to 127.0.0.1 cannot reach the server.
bool host_allowed(std::string_view host_header, int serving_port);

// The host a request target names in absolute form ("http://127.0.0.1:8001/api/..."): its
// authority, the part between "//" and the path, query or end; "" when its scheme is not http
// (in any letter case), so that no host passes. nullopt for a target in another form ("/api/...").
std::optional<std::string_view> absolute_target_host(std::string_view target);

}  // namespace irvo
