/*
 * Divides the digits by the characters counted in one measuring pass; the early return for empty
 * text avoids dividing zero by zero.
 */
#include "embrix/services/pdf_text/uncalled/uncalled.h"

#include "embrix/services/pdf_text/text_measures.h"

namespace irvo::services {

double digit_ratio(std::string_view text) {
    if (text.empty()) {
        return 1.0;
    }
    const TextMeasures measures = measure_text(text);
    return static_cast<double>(measures.digits) / static_cast<double>(measures.chars);
}

}  // namespace irvo::services
