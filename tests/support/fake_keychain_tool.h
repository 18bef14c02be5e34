#pragma once

// A stand-in for the system's keychain tool, `security`, first on PATH for the life of the object:
// with -w it prints the password "s3cr3t-pass", with -g it prints the password line on standard
// error, with "fail" it fails (exit 44, "no such item" on standard error), and otherwise it lists
// the item of the service "irvo-cloud". Where the real tool writes a file (export, cms and
// add-trusted-cert -o, export-smartcard -e, import -k, a new keychain or trust settings file named
// last), it writes the password there instead; with -i first it runs each line of its input.

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "common/env/env.h"
#include "common/process/process.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace irvo::test {

inline constexpr const char* kFakeKeychainSecret = "s3cr3t-pass";

// Whether this machine has a keychain tool of its own, on PATH or on the default search path, which
// a test of a machine without one cannot take away.
inline bool machine_has_keychain_tool() {
    return !which("security").empty() || !which("/bin/security").empty() || !which("/usr/bin/security").empty();
}

class FakeKeychainTool {
public:
    explicit FakeKeychainTool(ScopedEnv& env) {
        write_file(bin_.path() / "security",
                   "#!/bin/sh\n"
                   "if [ \"$1\" = -i ]; then\n"
                   "  while read -r line; do \"$0\" $line; done\n"
                   "  exit 0\n"
                   "fi\n"
                   "case $1 in\n"
                   "  export-smartcard) letter=e ;;\n"
                   "  exp*|cms|add-trusted-cert) letter=o ;;\n"
                   "  import) letter=k ;;\n"
                   "  *) letter= ;;\n"
                   "esac\n"
                   "file=\n"
                   "previous=\n"
                   "for word in \"$@\"; do\n"
                   "  [ -n \"$letter\" ] && [ \"$previous\" = \"-$letter\" ] && file=$word\n"
                   "  case $1 in\n"
                   "    create-keychain|create-filevaultmaster-keychain|trust-settings-export) file=$word ;;\n"
                   "  esac\n"
                   "  previous=$word\n"
                   "done\n"
                   "if [ -n \"$file\" ]; then echo 's3cr3t-pass' > \"$file\"; exit 0; fi\n"
                   "case \"$*\" in\n"
                   "  *-w*) echo 's3cr3t-pass' ;;\n"
                   "  *' -g'*) echo 'password: \"s3cr3t-pass\"' >&2 ;;\n"
                   "  *fail*) echo 'no such item' >&2; exit 44 ;;\n"
                   "  *) echo 'keychain: \"/k/login.keychain-db\"'; echo '    \"svce\"<blob>=\"irvo-cloud\"' ;;\n"
                   "esac\n");
        ::chmod((bin_.path() / "security").c_str(), 0755);
        env.set("PATH", bin_.path().string() + ":" + env_value("PATH").value_or("/usr/bin:/bin"));
    }

private:
    TempFolder bin_;
};

// Runs `body` on a machine without a keychain tool (unless this one has one of its own, which
// cannot be taken away), then with FakeKeychainTool on PATH; `body` is told whether one is there.
inline void without_and_with_keychain_tool(const std::function<void(bool tool)>& body) {
    for (const bool tool : {false, true}) {
        if (!tool && machine_has_keychain_tool()) continue;
        ScopedEnv env;
        std::optional<FakeKeychainTool> keychain_tool;
        if (tool) keychain_tool.emplace(env);
        body(tool);
    }
}

}  // namespace irvo::test
