#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {
namespace {

// About the length of `value` written as JSON: its texts (keys and strings, which hold a body's
// images and attachments) with their quotes, and a few bytes for every other value. Texts that
// need escapes write longer.
std::size_t written_size(const Json& value) {
    constexpr std::size_t kPerValue = 8;
    if (value.is_string()) return value.get_ref<const std::string&>().size() + kPerValue;
    std::size_t size = kPerValue;
    if (value.is_object()) {
        for (const auto& item : value.items()) size += item.key().size() + written_size(item.value());
    } else if (value.is_array()) {
        for (const Json& element : value) size += written_size(element);
    }
    return size;
}

}  // namespace

void ChatBody::refer(std::string key, const Json& value) {
    members_.emplace_back(std::move(key), &value);
}

void ChatBody::set(std::string key, Json value) {
    owned_.push_back(std::move(value));
    members_.emplace_back(std::move(key), &owned_.back());
}

std::string ChatBody::text() const {
    // Room for the whole text up front: a body that holds large images is not copied from smaller
    // buffers into larger ones as it is written.
    std::size_t room = 2;
    for (const auto& [key, value] : members_) room += key.size() + written_size(*value) + 16;
    std::string out;
    out.reserve(room + room / 64);
    out += "{";
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) out += ", ";
        append_dumps(out, Json(members_[i].first), JsonWriteOptions{});
        out += ": ";
        append_dumps(out, *members_[i].second, JsonWriteOptions{});
    }
    out += "}";
    return out;
}

}  // namespace irvo::turn
