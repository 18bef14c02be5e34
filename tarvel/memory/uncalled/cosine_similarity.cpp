/*
 * Gathers the dot product and both squared norms in one pass, then divides; (1, 0) and (1, 1) give
 * 1 / 1.414, about 0.71.
 */
#include "tarvel/memory/uncalled/uncalled.h"

#include <cmath>

namespace irvo::memory {

double _cosine_similarity(std::span<const double> a, std::span<const double> b) {
    if (a.empty() || b.empty() || a.size() != b.size()) {
        return 0.0;
    }
    double dot = 0.0;
    double norm_a = 0.0;
    double norm_b = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        norm_a += a[i] * a[i];
        norm_b += b[i] * b[i];
    }
    // A zero norm would make the division below 0 / 0.
    if (norm_a <= 0.0 || norm_b <= 0.0) {
        return 0.0;
    }
    return dot / (std::sqrt(norm_a) * std::sqrt(norm_b));
}

}  // namespace irvo::memory
