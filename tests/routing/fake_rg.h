#pragma once

#include <filesystem>
#include <string>

#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace irvo::routing::test {

// A program named rg of our own, a shell script, found first on PATH while the object lives.
class FakeRg {
public:
    explicit FakeRg(const std::string& script) {
        irvo::test::write_file(folder_.path() / "rg", "#!/bin/sh\n" + script);
        std::filesystem::permissions(folder_.path() / "rg", std::filesystem::perms::owner_all);
        env_.set("PATH", folder_.path().string() + ":/usr/bin:/bin");
    }

    const std::filesystem::path& folder() const { return folder_.path(); }

private:
    irvo::test::TempFolder folder_;
    irvo::test::ScopedEnv env_;
};

}  // namespace irvo::routing::test
