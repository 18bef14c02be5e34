#include "tarvel/messaging/email_approval_internal.h"
#include "common/text/white_space.h"

namespace irvo::messaging {
namespace {

// The text of a quoted string's inside, its backslash escapes resolved.
std::string unquoted(std::string_view inside) {
    std::string text;
    for (std::size_t at = 0; at < inside.size(); ++at) {
        if (inside[at] == '\\' && at + 1 < inside.size()) ++at;
        text += inside[at];
    }
    return text;
}

}  // namespace

std::optional<Mailbox> parse_mailbox(std::string_view line) {
    const std::string text = trim(line);
    // Where the angle brackets stand, outside quoted strings; a comma, semicolon or parenthesis
    // there (a list, a group, a comment) makes the line more than one plain mailbox.
    std::optional<std::size_t> open;
    std::optional<std::size_t> close;
    bool quoted = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (close) return std::nullopt;  // text after "<...>" (the line is trimmed)
        if (quoted) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            if (open) return std::nullopt;  // a quote inside the angle brackets
            quoted = true;
        } else if (c == '<') {
            if (open) return std::nullopt;
            open = at;
        } else if (c == '>') {
            if (!open || close) return std::nullopt;
            close = at;
        } else if (c == ',' || c == ';' || c == '(' || c == ')') {
            return std::nullopt;
        }
    }
    if (quoted || open.has_value() != close.has_value()) return std::nullopt;
    Mailbox mailbox;
    if (!open) {
        mailbox.address = text;
    } else {
        mailbox.address = text.substr(*open + 1, *close - *open - 1);
        std::string name = trim(std::string_view(text).substr(0, *open));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            name = unquoted(std::string_view(name).substr(1, name.size() - 2));
        }
        mailbox.display_name = trim(name);
    }
    if (!is_plain_address(mailbox.address)) return std::nullopt;
    return mailbox;
}

}  // namespace irvo::messaging
