/*
 * Derives the relay's WebSocket URL from the cloud base URL by swapping the scheme and appending
 * the relay path.
 */
#include "tarvel/core/core.h"
#include "tarvel/messaging/messaging.h"

namespace irvo::messaging {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // Resuming after the inserted text keeps a replacement from being searched again; `from` must
    // not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

std::string relay_url(std::string_view cloud_base_url) {
    std::string url = replace_all(std::string(cloud_base_url), "https://", "wss://");
    url = replace_all(std::move(url), "http://", "ws://");
    return url + std::string(core::kCloudRelayPath);
}

}  // namespace irvo::messaging
