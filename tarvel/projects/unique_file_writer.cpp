#include "tarvel/projects/unique_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace irvo::projects {
namespace {

// One write gives up after this many taken names in a row rather than probing without end.
constexpr unsigned kMaxTakenInARow = 10000;

// The candidate for attempt `n`: the name itself for 0, else with "_<n>" before its extension,
// cut to the longest name a file system takes.
std::string candidate(const std::string& name, unsigned n) {
    return fit_file_name(name, n == 0 ? "" : "_" + std::to_string(n));
}

[[noreturn]] void fail(int error, const std::filesystem::path& path, const char* what) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

}  // namespace

UniqueFileWriter::~UniqueFileWriter() {
    for (const std::string& name : written_) {
        ::unlinkat(folder_.fd(), name.c_str(), 0);
    }
}

std::string UniqueFileWriter::write(const std::string& name, std::string_view bytes) {
    unsigned& next = next_suffix_[name];
    for (unsigned taken = 0; taken < kMaxTakenInARow; ++taken, ++next) {
        const std::string chosen = candidate(name, next);
        const std::filesystem::path path = folder_.path() / chosen;
        UniqueFd file(
            ::openat(folder_.fd(), chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!file) {
            if (errno == EEXIST) {
                continue;
            }
            fail(errno, path, "cannot create");
        }
        try {
            if (const int error = write_all(file.get(), bytes); error != 0) {
                fail(error, path, "cannot write");
            }
            if (const int error = file.reset(); error != 0) {
                fail(error, path, "cannot write");
            }
        } catch (...) {
            file.reset();
            ::unlinkat(folder_.fd(), chosen.c_str(), 0);
            throw;
        }
        ++next;
        written_.push_back(chosen);
        return chosen;
    }
    fail(EEXIST, folder_.path() / name, "no free file name for");
}

}  // namespace irvo::projects
