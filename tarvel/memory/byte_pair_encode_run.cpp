#include "tarvel/memory/byte_pair_merge.h"

namespace irvo::memory {

namespace {

constexpr std::size_t kMaxUnitBytes = 16;

// Longest cycle looked for, in tokens.
constexpr std::size_t kMaxCycleTokens = 256;

// The length of the shortest unit that `bytes` repeat (the last repeat may be cut short), or 0
// when no unit of at most kMaxUnitBytes does.
std::size_t unit_bytes(std::string_view bytes) {
    for (std::size_t unit = 1; unit <= kMaxUnitBytes && unit < bytes.size(); ++unit) {
        if (bytes.substr(unit) == bytes.substr(0, bytes.size() - unit)) {
            return unit;
        }
    }
    return 0;
}

}  // namespace

bool byte_pair_encode_run(std::string_view piece, const BpeRanks& ranks, std::vector<std::uint32_t>& out,
                          std::size_t window) {
    if (window < 8 * kMaxUnitBytes || piece.size() < 2 * window) {
        return false;
    }
    // The run may start and end otherwise ("x" before a run of letters, say): the repeats are
    // only taken from an eighth of a window on, and the last half window is merged as it is.
    const std::size_t unit = unit_bytes(piece.substr(window / 8, piece.size() - window / 8 - window / 2));
    if (unit == 0) {
        return false;
    }
    std::vector<std::uint32_t> shorter;
    std::vector<std::uint32_t> longer;
    byte_pair_encode(piece.substr(0, window), ranks, shorter);
    byte_pair_encode(piece.substr(0, window + window / 2 + 1), ranks, longer);

    // The settled tokens: those both merges agree on, ending within the first half window.
    // starts[i] is the byte offset of token i; starts[settled] is where the last one ends.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < shorter.size() && i < longer.size() && shorter[i] == longer[i]; ++i) {
        const std::size_t end = starts.back() + ranks.bytes_of(shorter[i]).size();
        if (end > window / 2) {
            break;
        }
        starts.push_back(end);
    }
    const std::size_t settled = starts.size() - 1;

    // The cycle starts at the first settled token from an eighth of the window on, past what the
    // start of the run itself shapes.
    std::size_t first = 0;
    while (first < settled && starts[first] < window / 8) {
        ++first;
    }
    for (std::size_t length = 1; length <= kMaxCycleTokens && first + 2 * length <= settled; ++length) {
        const std::size_t cycle_bytes = starts[first + length] - starts[first];
        if (cycle_bytes % unit != 0) {
            continue;
        }
        bool repeats = true;
        for (std::size_t i = first + length; i < settled && repeats; ++i) {
            repeats = shorter[i] == shorter[i - length];
        }
        if (!repeats) {
            continue;
        }
        // Repeat the cycle while at least a window of bytes stays for the end of the run.
        const std::size_t repeat = (piece.size() - starts[first] - window) / cycle_bytes;
        out.insert(out.end(), shorter.begin(), shorter.begin() + static_cast<std::ptrdiff_t>(first));
        for (std::size_t r = 0; r < repeat; ++r) {
            out.insert(out.end(), shorter.begin() + static_cast<std::ptrdiff_t>(first),
                       shorter.begin() + static_cast<std::ptrdiff_t>(first + length));
        }
        byte_pair_encode(piece.substr(starts[first] + repeat * cycle_bytes), ranks, out);
        return true;
    }
    return false;
}

}  // namespace irvo::memory
