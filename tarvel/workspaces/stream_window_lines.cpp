#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "tarvel/workspaces/workspaces_internal.h"
#include "common/http/http_error.h"
#include "common/text/text_file_decoder.h"

namespace irvo::workspaces {
namespace {

// Splits bytes into lines as they arrive, by the read's line model: a line ends at LF, CR LF or a
// lone CR; a final line end starts no further line. Keeps the lines [first, end) joined with LF.
class WindowCollector {
public:
    WindowCollector(std::int64_t first, std::optional<std::int64_t> end, std::size_t max_bytes, std::string relative)
        : first_(first), end_(end), max_bytes_(max_bytes), relative_(std::move(relative)) {}

    void feed(std::string_view bytes) {
        std::size_t pos = 0;
        if (after_cr_ && !bytes.empty() && bytes[0] == '\n') pos = 1;  // the LF of a CR LF cut apart
        after_cr_ = false;
        while (pos < bytes.size()) {
            const std::size_t brk = bytes.find_first_of("\r\n", pos);
            if (brk == std::string_view::npos) {
                take(bytes.substr(pos));
                return;
            }
            take(bytes.substr(pos, brk - pos));
            end_line();
            pos = brk + 1;
            if (bytes[brk] == '\r') {
                if (pos == bytes.size()) {
                    after_cr_ = true;
                } else if (bytes[pos] == '\n') {
                    ++pos;
                }
            }
        }
    }

    StreamedWindow finish() {
        if (line_open_) end_line();
        return StreamedWindow{lines_, std::move(text_)};
    }

private:
    bool keeping() const { return lines_ >= first_ && (!end_ || lines_ < *end_); }

    void take(std::string_view part) {
        if (part.empty()) return;
        line_open_ = true;
        if (!keeping()) return;
        line_.append(part);
        if (text_.size() + line_.size() > max_bytes_) {
            throw HttpError(400, "lines too large to read: " + relative_ + " (the lines asked for hold more than " +
                                     std::to_string(max_bytes_) + " bytes, the limit)");
        }
    }

    void end_line() {
        if (keeping()) {
            if (kept_any_) text_ += '\n';
            text_ += line_;  // the decoder made it well-formed UTF-8
            kept_any_ = true;
        }
        line_.clear();
        line_open_ = false;
        ++lines_;
    }

    std::int64_t first_;
    std::optional<std::int64_t> end_;
    std::size_t max_bytes_;
    std::string relative_;
    std::int64_t lines_ = 0;
    bool line_open_ = false;
    bool after_cr_ = false;
    bool kept_any_ = false;
    std::string line_;
    std::string text_;
};

}  // namespace

StreamedWindow stream_window_lines(const ConfinedPath& path, const std::string& relative, std::int64_t first,
                                   std::optional<std::int64_t> end, std::size_t max_bytes) {
    // The path was confined already: it is opened exactly as checked, no link followed.
    std::optional<OpenedUnder> file = open_under(path.root, path.relative.string());
    if (!file) throw std::system_error(ENOENT, std::generic_category(), "cannot read " + path.full().string());
    if (!is_regular_file(file->fd)) {
        throw std::system_error(EINVAL, std::generic_category(),
                                "cannot read (not a regular file) " + path.full().string());
    }
    WindowCollector collector(first, end, max_bytes, relative);
    TextFileDecoder decoder;  // UTF-16 after its byte-order mark becomes UTF-8 before lines are cut
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t n = ::read(file->fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read " + path.full().string());
        }
        if (n == 0) break;
        collector.feed(decoder.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    }
    collector.feed(decoder.finish());
    return collector.finish();
}

}  // namespace irvo::workspaces
