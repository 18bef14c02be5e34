#pragma once

#include <string_view>

namespace irvo {

// True when a Host header names the loopback address or localhost ("127.0.0.1", "localhost",
// "[::1]", in any letter case) at the serving port; without a port only when serving on 80.
// Anything else is refused, so a page whose name resolves to 127.0.0.1 cannot reach the server.
bool host_allowed(std::string_view host_header, int serving_port);

}  // namespace irvo
