#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tarvel/messaging/messaging.h"
#include "common/env/env.h"
#include "common/files/files.h"

namespace irvo::messaging {
namespace {

// The descriptor at which the command's programs find the run's mark pipe (see ProcessSpec).
constexpr int kMarkFd = 9;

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

// "<device>:<inode>" of `path`, as the stand-in's stat prints it; "" when it cannot be read.
std::string file_identity(const char* path) {
    struct stat status {};
    if (::stat(path, &status) != 0) return "";
    return std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(status.st_ino));
}

// What the stand-in uses and checks against, fixed when the run starts, in the stand-in's own text:
// nothing of the command's environment or PATH decides it.
struct StandInFacts {
    std::filesystem::path stat_tool;  // found on the server's own PATH
    RunPipeIdentities pipes;
    std::string null_device;  // /dev/null's identity
};

// The stand-in's first steps: `identity` reads a descriptor's identity on its standard input (GNU's
// "stat -", BSD's stat without a file), and `refuse` ends it with its reason on standard error.
// Then the mark: descriptor kMarkFd must be the run's own mark pipe, and takes a byte before the
// tool can run, where the command cannot take it back.
std::string mark_check(const StandInFacts& facts) {
    const std::string fd = std::to_string(kMarkFd);
    return "stat_tool=" + single_quoted(facts.stat_tool.string()) +
           "\n"
           "identity() { \"$stat_tool\" -L -c '%d:%i' - 2>/dev/null || \"$stat_tool\" -L -f '%d:%i' 2>/dev/null; }\n"
           "refuse() { echo \"security: refused: $1\" >&2; exit 126; }\n"
           "mark=$(identity 2>/dev/null <&" +
           fd +
           ")\n"
           "if [ -z " +
           single_quoted(facts.pipes.mark_pipe) + " ] || [ \"$mark\" != " + single_quoted(facts.pipes.mark_pipe) +
           " ]; then\n"
           "  refuse \"the keychain tool runs only with descriptor " +
           fd +
           " as the shell gave it\"\n"
           "fi\n"
           "printf x >&" +
           fd +
           " || refuse \"the keychain tool runs only with descriptor " + fd +
           " as the shell gave it\"\n";
}

// The tracer, looked for as the last step before the tool runs: a process that traces the
// stand-in (a debugger, strace) would read what the tool writes, so where the system tells
// (Linux's /proc) the stand-in refuses to run under one.
std::string tracer_check() {
    return "if [ -d /proc/self ]; then\n"
           "  tracer=\n"
           "  while read -r key value; do\n"
           "    [ \"$key\" = 'TracerPid:' ] && tracer=$value\n"
           "  done < /proc/$$/status\n"
           "  [ \"$tracer\" = 0 ] || refuse \"the keychain tool does not run under a tracer (a debugger or strace)\"\n"
           "fi\n";
}

// The refusal of a tool's run whose output would go elsewhere than the command's own output, by a
// redirect or by an option of its own: `output_refused` names where.
constexpr std::string_view kOutputRefusal =
    "output_refused() { echo \"security: refused: the keychain tool's output may only go straight to the "
    "command's own output, not to $1\" >&2; exit 1; }\n";

// The check of the tool's own ways of writing a file, done on its arguments: its interactive mode
// (global options -i and -p), whose commands come from standard input, out of the stand-in's
// sight; the subcommands that always write one (a new keychain, a trust settings file); and the
// options that name one (export -o, cms -o, add-trusted-cert -o, export-smartcard -e, import -k).
// So that a shortened name counts too, a word is taken for every subcommand whose name it begins,
// and an option wherever its letter stands among an option word's letters.
std::string file_option_check() {
    return "subcommand=\n"
           "for word in \"$@\"; do\n"
           "  if [ -z \"$subcommand\" ]; then\n"
           "    case $word in\n"
           "      --) ;;\n"
           "      -*[ip]*)\n"
           "        echo \"security: refused: the keychain tool's interactive mode (-i, -p) takes commands "
           "that are not checked\" >&2\n"
           "        exit 1 ;;\n"
           "      -*) ;;\n"
           "      *)\n"
           "        subcommand=$word\n"
           "        for always in create-keychain create-filevaultmaster-keychain trust-settings-export; do\n"
           "          case $always in \"$subcommand\"*) output_refused \"a file, which $always writes\" ;; esac\n"
           "        done ;;\n"
           "    esac\n"
           "    continue\n"
           "  fi\n"
           "  case $word in -?*) ;; *) continue ;; esac\n"
           "  for option in export:o cms:o add-trusted-cert:o export-smartcard:e import:k; do\n"
           "    case ${option%:*} in\n"
           "      \"$subcommand\"*)\n"
           "        case $word in\n"
           "          -*\"${option#*:}\"*) output_refused \"a file, which ${option%:*} -${option#*:} writes\" ;;\n"
           "        esac ;;\n"
           "    esac\n"
           "  done\n"
           "done\n";
}

// The check of where the tool's output would go: its standard output and standard error must each
// be one of the run's own two output pipes or /dev/null. A file, another pipe (a second command, a
// command substitution, tee), a terminal or a socket is refused, and so is any descriptor whose
// identity cannot be read.
std::string own_output_check(const StandInFacts& facts) {
    return "exec 3>&1 4>&2\n"
           "out=$(identity <&3)\n"
           "err=$(identity <&4)\n"
           "exec 3>&- 4>&-\n"
           "allowed() {\n"
           "  [ -n \"$1\" ] || return 1\n"
           "  for id in " +
           single_quoted(facts.pipes.stdout_pipe) + " " + single_quoted(facts.pipes.stderr_pipe) + " " +
           single_quoted(facts.null_device) +
           "; do\n"
           "    [ -n \"$id\" ] && [ \"$id\" = \"$1\" ] && return 0\n"
           "  done\n"
           "  return 1\n"
           "}\n"
           "allowed \"$out\" && allowed \"$err\" || output_refused \"a file, a pipe or another command\"\n";
}

// The stand-in: it leaves the mark, checks the tool's arguments and where its output goes (unless
// any place will do) and the tracer, then runs the first keychain tool of the PATH the command
// would have had, with the same arguments and without the mark pipe; without one it ends as the
// shell does for a program it cannot find. Its shell takes no functions from the environment
// (-p): a function exported under the name of a command it runs (printf, echo, read) would
// replace that command.
std::string stand_in_script(const StandInFacts& facts, std::string_view original_path, KeychainToolOutput output) {
    std::string script = "#!/bin/sh -p\n";
    script += "set -f\n";
    script += mark_check(facts);
    if (output == KeychainToolOutput::own_output_only) {
        script += std::string(kOutputRefusal) + file_option_check() + own_output_check(facts);
    }
    script += tracer_check();
    script += "original_path=" + single_quoted(original_path) + "\n";
    script +=
        "IFS=:\n"
        "for dir in $original_path; do\n"
        "  if [ -n \"$dir\" ] && [ -f \"$dir/security\" ] && [ -x \"$dir/security\" ]; then\n"
        "    exec \"$dir/security\" \"$@\" " +
        std::to_string(kMarkFd) +
        ">&-\n"
        "  fi\n"
        "done\n"
        "echo \"security: command not found\" >&2\n"
        "exit 127\n";
    return script;
}

// Whether there is a keychain tool for the watch to guard: a `security` program where the stand-in
// would look (the command's own PATH, a relative entry taken from the working folder the command
// starts in) or on the system's default search path.
bool keychain_tool_present(std::string_view original_path, const std::optional<std::filesystem::path>& working_dir) {
    std::vector<std::string> places = program_candidates("security", original_path);
    for (std::string& place : program_candidates("security", kDefaultSearchPath)) places.push_back(std::move(place));
    for (const std::string& place : places) {
        const std::filesystem::path tool(place);
        const std::string found = which((tool.is_relative() && working_dir ? *working_dir / tool : tool).string());
        if (!found.empty()) return true;
    }
    return false;
}

}  // namespace

KeychainWatchedRun run_watched_for_keychain(ProcessSpec spec, KeychainToolOutput output) {
    const TempDirectory folder("irvo-shell-");
    const std::filesystem::path bin = folder.path() / "bin";
    std::filesystem::create_directory(bin);
    std::string original_path = env_value("PATH").value_or(std::string(kDefaultSearchPath));
    for (const auto& [name, value] : spec.env_overrides) {
        if (name == "PATH") original_path = value;
    }
    const std::filesystem::path tool = bin / "security";
    StandInFacts facts;
    facts.stat_tool = which("stat");
    facts.null_device = file_identity("/dev/null");
    spec.env_overrides.emplace_back("PATH", bin.string() + ":" + original_path);
    spec.mark_fd = kMarkFd;
    // A process left running would find the real tool once the stand-in's folder is gone. Where
    // there is none, what the command leaves running goes on, as in any shell.
    spec.end_leftovers = keychain_tool_present(original_path, spec.working_dir);
    // The stand-in is written once the run's pipes exist, with their identities in its text.
    spec.before_start = [&](const RunPipeIdentities& pipes) {
        facts.pipes = pipes;
        write_file_atomically(tool, stand_in_script(facts, original_path, output));
        if (::chmod(tool.c_str(), 0700) != 0) {
            throw std::system_error(errno, std::generic_category(), "chmod " + tool.string());
        }
    };

    KeychainWatchedRun run;
    run.result = run_process(spec);
    run.keychain_tool_ran = run.result.marked;
    return run;
}

}  // namespace irvo::messaging
