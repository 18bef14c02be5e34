#include <stdexcept>

#include "tarvel/turn/mail_calendar_shell.h"

namespace irvo::turn {
namespace {

const Json* find_param(const Json& params, std::string_view key) {
    if (!params.is_object()) {
        throw std::invalid_argument("the tool's parameters are not an object");
    }
    const auto found = params.find(key);
    return found == params.end() ? nullptr : &*found;
}

}  // namespace

std::string value_text(const Json& params, std::string_view key, std::string_view fallback) {
    const Json* value = find_param(params, key);
    return value == nullptr ? std::string(fallback) : py_str(*value);
}

// Not json_text: only a missing or null value stands for "" here, so a false or 0 fails as the
// model's other non-text values do.
std::string param_string(const Json& params, std::string_view key) {
    const Json* value = find_param(params, key);
    if (value == nullptr || value->is_null()) return "";
    if (!value->is_string()) {
        throw std::invalid_argument(std::string(key) + " must be a string");
    }
    return value->get<std::string>();
}

}  // namespace irvo::turn
