#include <algorithm>
#include <vector>

#include "tarvel/messaging/email_approval_internal.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"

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

// The address of each mailbox of an address line (RFC 5322 address-list), in order: the text in
// its angle brackets, or the bare address. Quoted strings keep their commas, brackets and colons
// (`"x <a@b>, c" <real@c>` is one mailbox, of real@c), comments are left out, a group
// (`Team: a@b, c@d;`) gives its members. A mailbox whose form is broken (brackets that do not
// pair, two addresses) gives "". Nothing when a quote, comment or bracket never closes.
std::optional<std::vector<std::string>> mailbox_addresses(std::string_view line) {
    std::vector<std::string> addresses;
    std::string plain;  // the mailbox's text outside quotes, comments and brackets
    std::string angle;  // the text inside its angle brackets
    int angles = 0;
    bool in_angle = false;
    bool broken = false;
    bool in_group = false;
    const auto finish = [&] {
        if (!broken && !in_angle) {
            if (angles == 1 && trim(plain).find('@') == std::string::npos) {
                addresses.push_back(trim(angle));
            } else if (angles == 0) {
                addresses.push_back(trim(plain));
            } else {
                addresses.emplace_back();
            }
        }
        plain.clear();
        angle.clear();
        angles = 0;
        in_angle = false;
        broken = false;
    };
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        std::string& into = in_angle ? angle : plain;
        if (c == '"') {
            // A quoted string: a display name, or the local part of an address (kept as written,
            // so that is_plain_address refuses it).
            const std::size_t start = at;
            for (++at; at < line.size() && line[at] != '"'; ++at) {
                if (line[at] == '\\') ++at;
            }
            if (at >= line.size()) return std::nullopt;
            into += in_angle ? std::string(line.substr(start, at - start + 1)) : std::string("\"\"");
        } else if (c == '(') {
            int depth = 1;
            for (++at; at < line.size() && depth > 0; ++at) {
                if (line[at] == '\\') {
                    ++at;
                } else if (line[at] == '(') {
                    ++depth;
                } else if (line[at] == ')') {
                    --depth;
                }
            }
            if (depth > 0) return std::nullopt;
            --at;
            into += ' ';
        } else if (c == '<') {
            if (in_angle) broken = true;
            in_angle = true;
            ++angles;
        } else if (c == '>') {
            if (!in_angle) broken = true;
            in_angle = false;
        } else if (c == ',' && !in_angle) {
            finish();
        } else if (c == ':' && !in_angle && !in_group && angles == 0) {
            // A group's name: its members follow.
            in_group = true;
            plain.clear();
        } else if (c == ';' && !in_angle && in_group) {
            finish();
            in_group = false;
        } else {
            into += c;
        }
    }
    if (in_angle) return std::nullopt;
    finish();
    return addresses;
}

// The addresses of a line whose quotes, comments or brackets never close: each piece between
// commas, as the text after its first "<" (see bare_address).
std::vector<std::string> lenient_addresses(std::string_view line) {
    std::vector<std::string> addresses;
    for (const std::string_view piece : split_on(line, ",")) {
        addresses.push_back(bare_address(trim(piece)));
    }
    return addresses;
}

}  // namespace

std::optional<std::vector<std::string>> reply_all_list(const std::string& from, const std::string& to,
                                                       const std::string& cc) {
    const std::optional<std::string> sender = sender_address(from);
    if (!sender) {
        return std::nullopt;
    }
    std::vector<std::string> list{*sender};
    for (const std::string* line : {&to, &cc}) {
        const std::vector<std::string> addresses = mailbox_addresses(*line).value_or(lenient_addresses(*line));
        for (const std::string& address : addresses) {
            // Only well-formed addresses join the list: a mailbox with none is left out.
            if (is_plain_address(address) && std::find(list.begin(), list.end(), address) == list.end()) {
                list.push_back(address);
            }
        }
    }
    return list;
}

}  // namespace irvo::messaging
