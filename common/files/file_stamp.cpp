/*
 * Joins seconds and nanoseconds into one count: 2 s and 5 ns give 2000000005.
 */
#include <sys/stat.h>

#include "common/files/files.h"

namespace irvo {

FileStamp file_stamp(const struct ::stat& info) {
    return FileStamp{static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

}  // namespace irvo
