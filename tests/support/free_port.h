#pragma once

#include <string>
#include <utility>

namespace irvo::test {

// A TCP port on 127.0.0.1 that nothing listens on, for a server a test starts later (or for an
// address that must refuse connections). The port lies outside the kernel's range for outgoing
// connections where that range leaves room (free_port_bounds), so no connection the suite opens
// meanwhile takes it, and it stays this test program's own until it ends: no other test program
// (of this user) is given it, however many run at once.
int free_port();

// The ports free_port picks from, as {lowest, highest}, where the kernel's range for outgoing
// connections runs from outgoing_low to outgoing_high: from 10000 up to 19999 or to the range,
// else the lower half of the ports above the range, else 10000 to 19999 inside it. irvo_free_port
// (scripts/common.sh) never hands out a port from them.
std::pair<int, int> free_port_bounds(int outgoing_low, int outgoing_high);

// The kernel's range for outgoing connections, as /proc tells it (Linux's default when unread).
std::pair<int, int> outgoing_range();

// "http://127.0.0.1:<port>" on such a port: an address where nothing answers.
std::string unserved_base_url();

}  // namespace irvo::test
