#pragma once

namespace irvo {

// Raises the soft limit on open files towards the hard limit (at most 65536), since the server
// holds one descriptor per connection, idle or not, and the default soft limit (often 1024)
// would refuse connections long before the server's pool is busy. Never lowers it. Answers the
// soft limit now in force (-1 when it cannot be read).
long raise_open_file_limit();

}  // namespace irvo
