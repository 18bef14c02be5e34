#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

void ChatBody::refer(std::string key, const Json& value) {
    members_.emplace_back(std::move(key), &value);
}

void ChatBody::set(std::string key, Json value) {
    owned_.push_back(std::move(value));
    members_.emplace_back(std::move(key), &owned_.back());
}

void ChatBody::write(const std::function<void(std::string_view)>& put) const {
    const JsonWriteOptions options;
    put("{");
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) put(options.item_separator);
        write_dumps(Json(members_[i].first), options, put);
        put(options.key_separator);
        write_dumps(*members_[i].second, options, put);
    }
    put("}");
}

HttpRequestBody ChatBody::request_body() const {
    // The text is written twice, once to count it and once as it goes out, and never held whole:
    // a body that holds large images is not copied into a text of its own size.
    std::uint64_t length = 0;
    write([&length](std::string_view piece) { length += piece.size(); });
    return HttpRequestBody{length, [this](const std::function<void(std::string_view)>& put) { write(put); }};
}

}  // namespace irvo::turn
