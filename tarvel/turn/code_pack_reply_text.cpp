#include <stdexcept>

#include "tarvel/turn/code_pack_rounds.h"
#include "common/text/text.h"

namespace irvo::turn {

std::string code_pack_reply_text(const HttpResponse& response) {
    const std::optional<Json> parsed = try_parse_json(response.body);
    if (!parsed) {
        throw std::runtime_error("the cloud's answer is not JSON: " + cp_prefix(decode_utf8_replace(response.body), 200));
    }
    if (!json_truthy(*parsed)) return "";
    if (!parsed->is_object()) throw std::runtime_error("the cloud's answer is not a JSON object: " + py_repr(*parsed));
    if (json_is_empty(*parsed, "reply")) return "";
    const Json& reply = parsed->at("reply");
    if (!reply.is_string()) throw std::runtime_error("the cloud's reply is not text: " + py_repr(reply));
    return trim(reply.get<std::string>());
}

}  // namespace irvo::turn
