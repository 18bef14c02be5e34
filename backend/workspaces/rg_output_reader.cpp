#include <algorithm>

#include "backend/workspaces/workspaces_internal.h"
#include "common/text/text.h"

namespace irvo::workspaces {
namespace {

std::optional<std::int64_t> number_part(std::string_view text) { return try_parse_int(text); }

}  // namespace

RgOutputReader::RgOutputReader(std::string root, std::size_t max_hits, std::size_t max_bytes)
    : root_(std::move(root)), max_hits_(max_hits), max_bytes_(max_bytes) {}

bool RgOutputReader::feed(std::string_view piece) {
    if (hits_.size() >= max_hits_ || seen_bytes_ >= max_bytes_) return false;
    seen_bytes_ += piece.size();
    pending_.append(piece);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
        take_line(std::string_view(pending_).substr(start, end - start));
        if (hits_.size() >= max_hits_) break;
    }
    pending_.erase(0, std::min(start, pending_.size()));
    // A record longer than the byte limit never ends: drop what has come of it.
    if (seen_bytes_ >= max_bytes_) pending_.clear();
    return hits_.size() < max_hits_ && seen_bytes_ < max_bytes_;
}

void RgOutputReader::finish() {
    if (!pending_.empty() && hits_.size() < max_hits_) take_line(pending_);
    pending_.clear();
}

void RgOutputReader::take_line(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The path ends at its NUL; the line number, the column and the text follow, ":" apart.
    const std::size_t nul = line.find('\0');
    if (nul == std::string_view::npos) return;
    const std::string_view path = line.substr(0, nul);
    std::string_view rest = line.substr(nul + 1);
    const std::size_t first = rest.find(':');
    if (first == std::string_view::npos) return;
    const std::size_t second = rest.find(':', first + 1);
    if (second == std::string_view::npos) return;

    SearchHit hit;
    // rg names every file as the root it was given, "/", and the path below it.
    const std::string printed = decode_utf8_replace(path);
    std::string relative = printed.size() > root_.size() && printed.starts_with(root_) && printed[root_.size()] == '/'
                               ? printed.substr(root_.size() + 1)
                               : relative_to_root(printed, root_);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    hit.path = std::move(relative);
    hit.line = number_part(rest.substr(0, first));
    hit.col = number_part(rest.substr(first + 1, second - first - 1));
    hit.text = decode_utf8_replace(rest.substr(second + 1));
    hits_.push_back(std::move(hit));
}

}  // namespace irvo::workspaces
