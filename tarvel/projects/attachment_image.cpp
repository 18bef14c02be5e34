#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarvel/projects/projects.h"
#include "common/base64/base64.h"
#include "common/data_url/data_url.h"

namespace irvo::projects {
namespace {

// The bytes of the item's data URL when they are an image: its data reads (read_data_url), as its
// stored copy's does, and begins with an image signature.
std::optional<std::string> image_bytes(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto data_url = item.find("data_url");
    if (data_url == item.end() || !data_url->is_string()) return std::nullopt;
    const std::string_view url = data_url->get_ref<const std::string&>();
    // The signature first, from the data's start alone: an attachment that is no image is not
    // read whole here.
    const DataUrl head = read_data_url_head(url, kImageSignatureBytes);
    if (head.fault != DataUrlFault::kNone || image_media_type(head.bytes).empty()) return std::nullopt;
    DataUrl whole = read_data_url(url);
    if (whole.fault != DataUrlFault::kNone) return std::nullopt;
    return std::move(whole.bytes);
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

}  // namespace irvo::projects
