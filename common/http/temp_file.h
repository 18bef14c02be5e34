#pragma once

#include <filesystem>

namespace irvo {

// A new, empty file in the temporary folder, removed when the object goes.
class TempFile {
public:
    TempFile();  // throws std::system_error when the file cannot be made
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    void remove() noexcept;

    std::filesystem::path path_;
};

}  // namespace irvo
