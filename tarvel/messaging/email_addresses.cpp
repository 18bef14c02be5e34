#include <algorithm>
#include <vector>

#include "tarvel/messaging/messaging_internal.h"
#include "common/text/text.h"

namespace irvo::messaging {
namespace {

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
            // Only well-formed addresses join the list, read as the sender's is: a piece that is
            // none is left out.
            const std::optional<Mailbox> mailbox = parse_mailbox(trim(raw));
            if (mailbox && std::find(list.begin(), list.end(), mailbox->address) == list.end()) {
                list.push_back(mailbox->address);
            }
        }
    }
    return join(list, ", ");
}

}  // namespace irvo::messaging
