#include <optional>
#include <string>
#include <string_view>

#include "tarvel/projects/projects.h"
#include "common/base64/base64.h"

namespace irvo::projects {
namespace {

// The bytes of the item's data URL when they are an image: its payload (what follows the first
// comma) decodes as Base64, as its stored copy's does, and begins with an image signature.
std::optional<std::string> image_bytes(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto data_url = item.find("data_url");
    if (data_url == item.end() || !data_url->is_string()) return std::nullopt;
    const std::string_view url = data_url->get_ref<const std::string&>();
    const std::size_t comma = url.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view payload = url.substr(comma + 1);
    // The signature first, from the payload's start alone: an attachment that is no image is
    // not decoded whole here.
    const std::optional<std::string> head = base64_decode_lenient_head(payload, kImageSignatureBytes);
    if (!head || image_media_type(*head).empty()) return std::nullopt;
    return base64_decode_lenient(payload);
}

}  // namespace

std::string AttachmentImage::data_url() const {
    return "data:" + media_type + ";base64," + base64;
}

std::optional<AttachmentImage> attachment_image(const Json& item) {
    const std::optional<std::string> bytes = image_bytes(item);
    if (!bytes) return std::nullopt;
    return AttachmentImage{std::string(image_media_type(*bytes)), base64_encode(*bytes)};
}

bool is_image_attachment(const Json& item) {
    return image_bytes(item).has_value();
}

}  // namespace irvo::projects
