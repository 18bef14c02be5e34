#pragma once

#include <filesystem>

namespace irvo::test {

// A fresh folder under the temporary folder ($TMPDIR or /tmp), removed with its contents when
// the object ends.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace irvo::test
