// Fuzz target: the address lines of a received mail: the sender line (its one mailbox), and the
// reply-all list from the sender, To and Cc lines. The input holds the three lines, separated by
// NUL bytes. Every address answered must be a plain one.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/messaging/email_approval_internal.h"

namespace {

std::string_view take_field(std::string_view& rest) {
    const std::size_t end = rest.find('\0');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace irvo::messaging;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string from(take_field(rest));
    const std::string to(take_field(rest));
    const std::string cc(rest);

    const std::optional<Mailbox> mailbox = parse_mailbox(from);
    if (mailbox && !is_plain_address(mailbox->address)) {
        std::abort();
    }
    const std::optional<std::string> sender = sender_address(from);
    if (sender && !is_plain_address(*sender)) {
        std::abort();
    }
    if (const std::optional<std::vector<std::string>> list = reply_all_list(from, to, cc)) {
        for (const std::string& address : *list) {
            if (!is_plain_address(address)) {
                std::abort();
            }
        }
    }
    (void)is_plain_address(to);
    return 0;
}
