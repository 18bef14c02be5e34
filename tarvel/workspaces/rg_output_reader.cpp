#include <algorithm>
#include <string>

#include "tarvel/workspaces/workspaces_internal.h"
#include "common/text/parse_int.h"
#include "common/text/utf8_decode.h"

namespace irvo::workspaces {
namespace {

std::optional<std::int64_t> number_part(std::string_view text) {
    return try_parse_int(text);
}

}  // namespace

RgOutputReader::RgOutputReader(std::string root, std::size_t max_hits, std::size_t max_bytes)
    : root_(std::move(root)), max_hits_(max_hits), max_bytes_(max_bytes) {}

bool RgOutputReader::feed(std::string_view piece) {
    if (hits_.size() >= max_hits_ || seen_bytes_ >= max_bytes_) return false;
    seen_bytes_ += piece.size();
    pending_.append(piece);
    // A record is read by its separators: the path runs to its NUL (a line feed in a file name is
    // part of the path), the rest of the record to the line feed that ends the matching line.
    std::size_t start = 0;
    while (hits_.size() < max_hits_) {
        const std::size_t nul = pending_.find('\0', start);
        if (nul == std::string::npos) break;
        const std::size_t end = pending_.find('\n', nul + 1);
        if (end == std::string::npos) break;
        const std::string_view record(pending_);
        take_record(record.substr(start, nul - start), record.substr(nul + 1, end - nul - 1));
        start = end + 1;
    }
    pending_.erase(0, std::min(start, pending_.size()));
    // A record longer than the byte limit never ends: drop what has come of it.
    if (seen_bytes_ >= max_bytes_) pending_.clear();
    return hits_.size() < max_hits_ && seen_bytes_ < max_bytes_;
}

void RgOutputReader::finish() {
    const std::size_t nul = pending_.find('\0');
    if (nul != std::string::npos && hits_.size() < max_hits_) {
        const std::string_view record(pending_);
        take_record(record.substr(0, nul), record.substr(nul + 1));
    }
    pending_.clear();
}

void RgOutputReader::take_record(std::string_view path, std::string_view rest) {
    // A name that is not UTF-8 can be named back by no answer; the index, find and the scan leave
    // such files out too.
    if (!is_valid_utf8(path)) return;
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    const std::size_t first = rest.find(':');
    if (first == std::string_view::npos) return;
    const std::size_t second = rest.find(':', first + 1);
    if (second == std::string_view::npos) return;

    SearchHit hit;
    // rg names every file as the root it was given, "/", and the path below it. A "\" in a name
    // is part of that name, as the read takes it.
    const std::string printed(path);
    hit.path = printed.size() > root_.size() && printed.starts_with(root_) && printed[root_.size()] == '/'
                   ? printed.substr(root_.size() + 1)
                   : relative_to_root(printed, root_);
    hit.line = number_part(rest.substr(0, first));
    hit.col = number_part(rest.substr(first + 1, second - first - 1));
    hit.text = decode_utf8_replace(rest.substr(second + 1));
    hits_.push_back(std::move(hit));
}

}  // namespace irvo::workspaces
