#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {
namespace {

// The longest output extension (its dot included) kept for ffmpeg.
constexpr std::size_t kMaxExtensionChars = 16;

// The output's extension, which tells ffmpeg the container to write; a long or odd one is
// left out (ffmpeg then refuses the output as it would have refused the real name).
std::string container_extension(const std::filesystem::path& output) {
    const std::string extension = output.extension().string();
    if (extension.size() > kMaxExtensionChars) {
        return "";
    }
    for (const char c : extension.substr(extension.empty() ? 0 : 1)) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return "";
        }
    }
    return extension;
}

}  // namespace

StagedOutput::StagedOutput(const std::string& output_path, const std::vector<std::string>& inputs)
    : output_(absolute_media_path("output_path", output_path)) {
    check_output_differs(output_, inputs);
    const std::filesystem::path output(output_);
    const std::string extension = container_extension(output);
    std::string pattern = (output.parent_path() / (".irvo-video-XXXXXX" + extension)).string();
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(extension.size()));  // O_EXCL
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot create a file in " + output.parent_path().string());
    }
    temp_ = pattern;
    ::fchmod(fd, 0644);  // as a file the user makes, not mkstemps' private mode
    ::close(fd);
}

StagedOutput::~StagedOutput() {
    if (!committed_) {
        ::unlink(temp_.c_str());
    }
}

std::string StagedOutput::arg() const {
    return "file:" + temp_;
}

void StagedOutput::commit() {
    if (::rename(temp_.c_str(), output_.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + output_);
    }
    committed_ = true;
}

}  // namespace irvo::services::video
