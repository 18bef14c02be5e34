/*
 * Parses a cloud answer's body once, at construction, and serves each reading from that result. A
 * body that is no JSON does not fail the constructor: the exception is kept, and only json()
 * throws it. The other readers fall back to the body text or to null.
 */
#include "tarvel/core/core.h"
#include "common/text/utf8_decode.h"

namespace irvo::core {

CloudAnswer::CloudAnswer(HttpResponse response) : response_(std::move(response)) {
    try {
        json_ = parse_json(response_.body);
    } catch (const JsonParseError&) {
        parse_failure_ = std::current_exception();
    }
}

std::string CloudAnswer::text() const {
    return decode_utf8_replace(response_.body);
}

const Json& CloudAnswer::json() const {
    if (!json_) {
        std::rethrow_exception(parse_failure_);
    }
    return *json_;
}

Json CloudAnswer::data() const {
    if (!json_) {
        return Json{{"detail", text()}};
    }
    return json_truthy(*json_) ? *json_ : Json::object();
}

const Json* CloudAnswer::reply() const {
    if (!json_ || !json_->is_object()) {
        return nullptr;
    }
    const auto found = json_->find("reply");
    // Points into json_, so it is valid only while this answer lives.
    return found == json_->end() ? nullptr : &*found;
}

std::string CloudAnswer::failure_detail() const {
    if (json_ && json_->is_object()) {
        if (!json_is_empty(*json_, "detail")) return answer_excerpt(py_str(json_->at("detail")));
        // Reached when `detail` is missing or empty.
        if (!json_is_empty(*json_, "error")) return answer_excerpt(py_str(json_->at("error")));
    }
    return answer_excerpt(text());
}

}  // namespace irvo::core
