/*
 * Turns the cloud's answer into trimmed reply text, telling a reply that is merely empty from one
 * of the wrong shape, which throws.
 */
#include <stdexcept>

#include "tarvel/turn/code_pack_rounds.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::turn {

std::string code_pack_reply_text(const core::CloudAnswer& answer) {
    if (!answer.parsed()) {
        throw std::runtime_error("the cloud's answer is not JSON: " + cp_prefix(answer.text(), kShownAnswerChars));
    }
    const Json& parsed = *answer.parsed();
    // Tested before the object check, so an empty value of another type gives "" instead of
    // throwing.
    if (!json_truthy(parsed)) return "";
    if (!parsed.is_object()) throw std::runtime_error("the cloud's answer is not a JSON object: " + py_repr(parsed));
    const Json* reply = answer.reply();
    if (!reply || !json_truthy(*reply)) return "";
    if (!reply->is_string()) throw std::runtime_error("the cloud's reply is not text: " + py_repr(*reply));
    return trim(reply->get<std::string>());
}

}  // namespace irvo::turn
