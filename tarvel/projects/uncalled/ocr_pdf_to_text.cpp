/*
 * Passes the call and page limit straight to services::ocr_pdf_to_text; its exceptions reach the
 * caller.
 */
#include "tarvel/projects/uncalled/uncalled.h"

#include "tarvel/projects/projects.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::projects {

std::string _ocr_pdf_to_text(const std::filesystem::path& pdf_path, int max_pages) {
    return services::ocr_pdf_to_text(pdf_path, max_pages);
}

}  // namespace irvo::projects
