/*
 * Runs the shared measuring pass and keeps only its word count.
 */
#include "embrix/services/pdf_text/text_measures.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::services {

std::size_t word_count(std::string_view text) {
    return measure_text(text).words;
}

}  // namespace irvo::services
