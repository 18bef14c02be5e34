#pragma once

// The reference of the exact nearest search: the same sum as the `vector` extension's <#>
// (sixteen float partial sums, added in double) over one contiguous array of vectors, one
// thread, keeping the `limit` best rows. Compiled with -O3 as the extension is, so that it is
// vectorised the same way for the x86-64 baseline; or with another inner product (the
// extension's own, on the machine's widest vector unit).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace irvo::bench {

inline constexpr std::size_t kVectorDimensions = 1536;

inline double inner_product(const float* a, const float* b) {
    float lanes[16] = {};
    for (std::size_t i = 0; i < kVectorDimensions; i += 16) {
        for (std::size_t j = 0; j < 16; ++j) {
            lanes[j] += a[i + j] * b[i + j];
        }
    }
    double sum = 0.0;
    for (const float lane : lanes) {
        sum += lane;
    }
    return sum;
}

struct NearestHit {
    double score;      // 1 + the inner product
    std::int64_t row;  // 1-based position in `rows`
};

// How the scan computes one inner product of kVectorDimensions floats.
using InnerProduct = double (*)(const float* a, const float* b, std::size_t dim);

inline double baseline_inner_product(const float* a, const float* b, std::size_t) {
    return inner_product(a, b);
}

// The `limit` rows of `rows` (kVectorDimensions floats each) nearest to `query`, nearest first.
inline std::vector<NearestHit> nearest_scan(const std::vector<float>& rows, const std::vector<float>& query,
                                            std::size_t limit, InnerProduct product = baseline_inner_product) {
    std::vector<NearestHit> best;
    const std::size_t count = rows.size() / kVectorDimensions;
    for (std::size_t r = 0; r < count; ++r) {
        const double score = 1.0 + product(rows.data() + r * kVectorDimensions, query.data(), kVectorDimensions);
        if (best.size() == limit && score <= best.back().score) {
            continue;
        }
        const NearestHit hit{score, static_cast<std::int64_t>(r + 1)};
        best.insert(std::upper_bound(best.begin(), best.end(), hit,
                                     [](const NearestHit& a, const NearestHit& b) { return a.score > b.score; }),
                    hit);
        if (best.size() > limit) {
            best.pop_back();
        }
    }
    return best;
}

}  // namespace irvo::bench
