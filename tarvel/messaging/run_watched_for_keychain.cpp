#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "tarvel/messaging/messaging.h"
#include "common/env/env.h"
#include "common/files/files.h"

namespace irvo::messaging {
namespace {

// The variable that tells the stand-in the run's own output pipes (see ProcessSpec).
constexpr std::string_view kOutputPipesVariable = "IRVO_RUN_OUTPUT_PIPES";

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

// The stand-in's check of where the tool's output would go: its standard output and standard
// error must each be one of the run's own two output pipes (named by kOutputPipesVariable) or
// /dev/null. A file, another pipe (a second command, a command substitution, tee), a terminal or a
// socket is refused, and so is any descriptor whose identity cannot be read. stat reads standard
// input: GNU's "stat -", BSD's stat without a file.
std::string own_output_check() {
    return "identity() { stat -L -c '%d:%i' - 2>/dev/null || stat -L -f '%d:%i' 2>/dev/null; }\n"
           "exec 3>&1 4>&2\n"
           "out=$(identity <&3)\n"
           "err=$(identity <&4)\n"
           "exec 3>&- 4>&-\n"
           "null=$(identity </dev/null)\n"
           "allowed() {\n"
           "  [ -n \"$1\" ] || return 1\n"
           "  IFS=' '\n"
           "  for id in ${" +
           std::string(kOutputPipesVariable) +
           "-} $null; do\n"
           "    [ \"$id\" = \"$1\" ] && return 0\n"
           "  done\n"
           "  return 1\n"
           "}\n"
           "if ! allowed \"$out\" || ! allowed \"$err\"; then\n"
           "  echo \"security: refused: the keychain tool's output may only go straight to the command's own "
           "output, not to a file, a pipe or another command\" >&2\n"
           "  exit 1\n"
           "fi\n";
}

// The stand-in: it leaves the mark, checks where the output goes (unless any place will do), then
// runs the first keychain tool of the PATH the command would have had, with the same arguments;
// without one it ends as the shell does for a program it cannot find.
std::string stand_in_script(const std::filesystem::path& mark, std::string_view original_path,
                            KeychainToolOutput output) {
    std::string script = "#!/bin/sh\n";
    script += ": > " + single_quoted(mark.string()) + " || exit 126\n";
    script += "set -f\n";
    if (output == KeychainToolOutput::own_output_only) script += own_output_check();
    script += "original_path=" + single_quoted(original_path) + "\n";
    script +=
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

KeychainWatchedRun run_watched_for_keychain(ProcessSpec spec, KeychainToolOutput output) {
    const TempDirectory folder("irvo-shell-");
    const std::filesystem::path bin = folder.path() / "bin";
    const std::filesystem::path mark = folder.path() / "keychain-tool-ran";
    std::filesystem::create_directory(bin);
    std::string original_path = env_value("PATH").value_or(std::string(kDefaultSearchPath));
    for (const auto& [name, value] : spec.env_overrides) {
        if (name == "PATH") original_path = value;
    }
    const std::filesystem::path tool = bin / "security";
    write_file_atomically(tool, stand_in_script(mark, original_path, output));
    if (::chmod(tool.c_str(), 0700) != 0) {
        throw std::system_error(errno, std::generic_category(), "chmod " + tool.string());
    }
    spec.env_overrides.emplace_back("PATH", bin.string() + ":" + original_path);
    spec.output_pipes_variable = std::string(kOutputPipesVariable);

    KeychainWatchedRun run;
    run.result = run_process(spec);
    std::error_code ignored;
    run.keychain_tool_ran = std::filesystem::exists(mark, ignored);
    return run;
}

}  // namespace irvo::messaging
