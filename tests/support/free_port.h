#pragma once

#include <string>
#include <utility>

namespace irvo::test {

// A TCP port on 127.0.0.1 that nothing listens on, for a server a test starts later (or for an
// address that must refuse connections). The port lies below the kernel's range for outgoing
// connections, so no connection the suite opens meanwhile takes it, and it stays this test
// program's own until it ends: no other test program (of this user) is given it, however many
// run at once.
int free_port();

// The kernel's range for outgoing connections, as /proc tells it (Linux's default when unread).
std::pair<int, int> outgoing_range();

// "http://127.0.0.1:<port>" on such a port: an address where nothing answers.
std::string unserved_base_url();

}  // namespace irvo::test
