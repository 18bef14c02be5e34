#include <algorithm>
#include <vector>

#include "backend/messaging/messaging.h"
#include "common/text/text.h"

namespace irvo::messaging {
namespace {

// "Name <a@b>" gives "a@b": the text after the first "<" up to the next "<" (or the end), with
// the ">" at its end removed. Text without "<" stays whole.
std::string bare_address(const std::string& text) {
    const std::size_t open = text.find('<');
    if (open == std::string::npos) {
        return text;
    }
    const std::size_t next = text.find('<', open + 1);
    std::string inner = text.substr(open + 1, next == std::string::npos ? std::string::npos : next - open - 1);
    while (!inner.empty() && inner.back() == '>') {
        inner.pop_back();
    }
    return inner;
}

}  // namespace

std::string sender_address(const std::string& from) { return bare_address(from); }

std::string reply_all_list(const std::string& from, const std::string& to, const std::string& cc) {
    std::vector<std::string> list{sender_address(from)};
    for (const std::string* line : {&to, &cc}) {
        for (const std::string_view part : split_on(*line, ",")) {
            const std::string piece = bare_address(trim(part));
            if (!piece.empty() && std::find(list.begin(), list.end(), piece) == list.end()) {
                list.push_back(piece);
            }
        }
    }
    return join(list, ", ");
}

}  // namespace irvo::messaging
