#pragma once

// Programs run with small file systems of their own that fill up: a mount namespace of an
// unprivileged user namespace, where each folder given is a small tmpfs. What the program wrote
// there is seen through /proc/<pid>/root.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/file_text.h"

namespace irvo::test {

// Writes, at `script`, a shell script that runs `program` with a tmpfs of `size` ("256k")
// mounted at each of `folders` (which must exist), and answers its path.
inline std::filesystem::path small_disk_script(const std::filesystem::path& script, const std::filesystem::path& program,
                                               const std::vector<std::filesystem::path>& folders,
                                               const std::string& size = "256k") {
    std::string mounts;
    for (const std::filesystem::path& folder : folders) {
        mounts += "mount -t tmpfs -o size=" + size + " tmpfs '" + folder.string() + "' && ";
    }
    write_file(script, "#!/bin/sh\nexec unshare --user --map-root-user --mount sh -c \"" + mounts + "exec '" +
                           program.string() + "'\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// Whether this machine lets an ordinary program mount a small file system of its own; `scratch`
// is a folder the probe may use.
inline bool small_disks_possible(const std::filesystem::path& scratch) {
    const std::filesystem::path probe = scratch / "small-disk-probe";
    std::filesystem::create_directories(probe);
    const std::filesystem::path script = small_disk_script(scratch / "small-disk-probe.sh", "/bin/true", {probe});
    return std::system(("'" + script.string() + "' >/dev/null 2>&1").c_str()) == 0;
}

// The environment that points a program run so at the test database over TCP: the database's
// socket folder is not the namespace's to enter. Empty when the test database names no password.
inline std::vector<std::pair<std::string, std::optional<std::string>>> small_disk_database_env() {
    const char* password = std::getenv("TESTDB_PASSWORD");
    if (password == nullptr) return {};
    return {{"IRVO_DB_HOST", "127.0.0.1"}, {"IRVO_DB_PASSWORD", password}};
}

// `path` as the program `pid` sees it.
inline std::filesystem::path seen_by(int pid, const std::filesystem::path& path) {
    return std::filesystem::path("/proc") / std::to_string(pid) / "root" / path.relative_path();
}

}  // namespace irvo::test
