#include "tarvel/messaging/email_approval_internal.h"
#include "common/text/split_join.h"

namespace irvo::messaging {

std::string address_list_shown(const std::vector<std::string>& addresses, std::size_t most) {
    const std::string all = join(addresses, ", ");
    if (telegram_length(all) <= most) return all;
    // A guard: the notices' own bounds keep a reply's list far below one message. A reply to all
    // goes out only while its notice showed the To and Cc lines whole (at most 600 characters
    // each), so its confirmation lists at most about 1,800 characters with the sender's address;
    // no confirmation of a real notice comes here.
    const auto rest_note = [&](std::size_t kept) {
        return "… and " + std::to_string(addresses.size() - kept) + " more; " + std::to_string(addresses.size()) +
               " addresses in all";
    };
    // Each further address takes at least five characters (its "a@b" and ", ") where the note
    // shrinks by at most one: once one does not fit, no later one does.
    std::size_t kept = 0;
    std::size_t length = 0;  // of the kept addresses, each with the ", " after it
    while (kept < addresses.size()) {
        const std::size_t longer = length + telegram_length(addresses[kept]) + 2;
        if (longer + telegram_length(rest_note(kept + 1)) > most) break;
        length = longer;
        ++kept;
    }
    const std::vector<std::string> shown(addresses.begin(), addresses.begin() + static_cast<std::ptrdiff_t>(kept));
    return (kept == 0 ? std::string() : join(shown, ", ") + ", ") + rest_note(kept);
}

}  // namespace irvo::messaging
