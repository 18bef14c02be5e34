/*
 * Compares hosts purely as text, without looking up a name.
 */
#include "common/http/host_check.h"

#include <string>

#include "common/http/ascii.h"

namespace irvo {

bool host_allowed(std::string_view host_header, int serving_port) {
    std::string_view name = host_header;
    std::string_view port;
    const std::size_t colon = host_header.rfind(':');
    const std::size_t bracket = host_header.rfind(']');
    // A colon before the closing bracket belongs to the address: "[::1]" stays whole, while
    // "[::1]:8001" splits after the bracket.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        name = host_header.substr(0, colon);
        port = host_header.substr(colon + 1);
    }
    const std::string lower = ascii_lower(name);
    if (lower != "127.0.0.1" && lower != "localhost" && lower != "[::1]") {
        return false;
    }
    // "localhost:" leaves the port empty too, but it has a colon, so it is refused even on port
    // 80.
    if (port.empty()) {
        return colon == std::string_view::npos && serving_port == 80;
    }
    return port == std::to_string(serving_port);
}

std::optional<std::string_view> absolute_target_host(std::string_view target) {
    const std::size_t marker = target.find("://");
    // A "://" that follows a "/", "?" or "#" lies in a path or query and names no host.
    if (target.starts_with('/') || marker == std::string_view::npos ||
        target.substr(0, marker).find_first_of("/?#") != std::string_view::npos) {
        return std::nullopt;
    }
    if (ascii_lower(target.substr(0, marker)) != "http") {
        return std::string_view();
    }
    const std::string_view rest = target.substr(marker + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace irvo
