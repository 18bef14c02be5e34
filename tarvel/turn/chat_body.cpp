#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

void ChatBody::refer(std::string key, const Json& value) {
    members_.emplace_back(std::move(key), &value);
}

void ChatBody::set(std::string key, Json value) {
    owned_.push_back(std::move(value));
    members_.emplace_back(std::move(key), &owned_.back());
}

std::string ChatBody::text() const {
    std::string out = "{";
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
