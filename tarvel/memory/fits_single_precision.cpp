/*
 * Tells whether each number of a vector is finite and within float's range; an empty vector
 * passes.
 */
#include <cfloat>
#include <cmath>

#include "tarvel/memory/memory.h"

namespace irvo::memory {

bool fits_single_precision(const Embedding& vector) {
    for (const double value : vector) {
        if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) return false;
    }
    return true;
}

}  // namespace irvo::memory
