#include "tarvel/messaging/messaging_internal.h"
#include "common/text/lines.h"

namespace irvo::messaging {

std::string failure_text(const std::exception& failure) {
    return one_line(failure.what());
}

std::string member_text(const Json& frame, std::string_view key) {
    const auto found = frame.find(std::string(key));
    if (found == frame.end() || found->is_null()) {
        return "";
    }
    if (!found->is_string()) {
        throw std::runtime_error("'" + std::string(key) + "' is not text");
    }
    return found->get<std::string>();
}

}  // namespace irvo::messaging
