#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "tarvel/turn/mail_calendar_shell.h"
#include "common/env/env.h"
#include "common/process/process.h"

namespace irvo::turn {
namespace {

// `text` as one single-quoted word of the shell.
std::string single_quoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// The stand-in: it leaves the mark, then runs the first keychain tool of the PATH the command
// would have had, with the same arguments; without one it ends as the shell does for a program
// it cannot find.
std::string stand_in_script(const std::filesystem::path& mark, std::string_view original_path) {
    std::string script = "#!/bin/sh\n";
    script += ": > " + single_quoted(mark.string()) + "\n";
    script += "original_path=" + single_quoted(original_path) + "\n";
    script +=
        "set -f\n"
        "IFS=:\n"
        "for dir in $original_path; do\n"
        "  if [ -n \"$dir\" ] && [ -f \"$dir/security\" ] && [ -x \"$dir/security\" ]; then\n"
        "    exec \"$dir/security\" \"$@\"\n"
        "  fi\n"
        "done\n"
        "echo \"security: command not found\" >&2\n"
        "exit 127\n";
    return script;
}

}  // namespace

KeychainToolWatch::KeychainToolWatch() : folder_("irvo-shell-") {
    const std::filesystem::path bin = folder_.path() / "bin";
    std::filesystem::create_directory(bin);
    original_path_ = env_value("PATH").value_or(std::string(kDefaultSearchPath));
    const std::filesystem::path tool = bin / "security";
    write_file_atomically(tool, stand_in_script(mark(), original_path_));
    if (::chmod(tool.c_str(), 0700) != 0) {
        throw std::system_error(errno, std::generic_category(), "chmod " + tool.string());
    }
}

std::string KeychainToolWatch::search_path() const {
    return (folder_.path() / "bin").string() + ":" + original_path_;
}

bool KeychainToolWatch::tool_ran() const {
    std::error_code ignored;
    return std::filesystem::exists(mark(), ignored);
}

std::filesystem::path KeychainToolWatch::mark() const {
    return folder_.path() / "keychain-tool-ran";
}

}  // namespace irvo::turn
