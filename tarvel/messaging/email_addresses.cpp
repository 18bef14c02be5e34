#include <algorithm>
#include <vector>

#include "tarvel/messaging/messaging_internal.h"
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

// The pieces of an address line split at its commas; a comma inside a quoted display name
// ("Doe, Ann" <ann@b>) belongs to its address. A line whose quotes never close splits at every
// comma.
std::vector<std::string_view> address_pieces(std::string_view line) {
    std::vector<std::string_view> pieces;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (quoted && line[at] == '\\') {
            ++at;  // an escaped character inside the quotes
        } else if (line[at] == '"') {
            quoted = !quoted;
        } else if (line[at] == ',' && !quoted) {
            pieces.push_back(line.substr(start, at - start));
            start = at + 1;
        }
    }
    if (quoted) {
        return split_on(line, ",");
    }
    pieces.push_back(line.substr(start));
    return pieces;
}

}  // namespace

std::optional<std::string> sender_address(const std::string& from) {
    const std::optional<Mailbox> mailbox = parse_mailbox(from);
    if (!mailbox) {
        return std::nullopt;
    }
    return mailbox->address;
}

std::string reply_address_shown(const std::string& from) {
    return sender_address(from).value_or("nobody (no single valid address)");
}

std::optional<std::string> reply_all_list(const std::string& from, const std::string& to, const std::string& cc) {
    const std::optional<std::string> sender = sender_address(from);
    if (!sender) {
        return std::nullopt;
    }
    std::vector<std::string> list{*sender};
    for (const std::string* line : {&to, &cc}) {
        for (const std::string_view raw : address_pieces(*line)) {
            // Only well-formed addresses join the list: a piece that is none is left out.
            const std::string piece = bare_address(trim(raw));
            if (is_plain_address(piece) && std::find(list.begin(), list.end(), piece) == list.end()) {
                list.push_back(piece);
            }
        }
    }
    return join(list, ", ");
}

}  // namespace irvo::messaging
