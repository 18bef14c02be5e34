#include "tarvel/messaging/email_approval_internal.h"
#include "tarvel/messaging/messaging.h"
#include "common/text/split_join.h"

namespace irvo::messaging {
namespace {

// The longest address, local part (before the "@") and domain label that mail takes.
constexpr std::size_t kMaxAddressChars = 254;
constexpr std::size_t kMaxLocalPartChars = 64;
constexpr std::size_t kMaxDomainLabelChars = 63;

// Characters of an atom besides letters and digits.
bool atom_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+/=?^_`{|}~-").find(c) != std::string_view::npos;
}

bool label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A dot-atom: atoms of `allowed` characters joined by single dots.
template <typename Allowed>
bool dot_atom(std::string_view text, Allowed allowed) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    char previous = '.';
    for (const char c : text) {
        if (c == '.' ? previous == '.' : !allowed(c)) return false;
        previous = c;
    }
    return true;
}

}  // namespace

bool is_plain_address(std::string_view address) {
    const std::size_t at = address.rfind('@');
    if (address.size() > kMaxAddressChars || at == std::string_view::npos) return false;
    const std::string_view local = address.substr(0, at);
    const std::string_view domain = address.substr(at + 1);
    if (local.size() > kMaxLocalPartChars || !dot_atom(local, atom_char) || !dot_atom(domain, label_char)) return false;
    for (const std::string_view label : split_on(domain, ".")) {
        if (label.size() > kMaxDomainLabelChars || label.front() == '-' || label.back() == '-') return false;
    }
    return true;
}

}  // namespace irvo::messaging
