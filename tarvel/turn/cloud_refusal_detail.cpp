/*
 * Picks the text that explains a refused cloud call: a non-empty "detail", then "error", else the
 * raw body.
 */
#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

std::string cloud_refusal_detail(const Json& data, const std::string& body_text) {
    if (data.is_object()) {
        if (!json_is_empty(data, "detail")) return answer_excerpt(py_str(data["detail"]));
        if (!json_is_empty(data, "error")) return answer_excerpt(py_str(data["error"]));
    }
    return answer_excerpt(body_text);
}

}  // namespace irvo::turn
