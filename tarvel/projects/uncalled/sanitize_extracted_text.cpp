#include "tarvel/projects/uncalled/uncalled.h"

#include "tarvel/projects/projects.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::projects {

// The projects' name for the one cleaner of extracted text.
std::string _sanitize_extracted_text(std::string_view s) {
    return services::sanitize_text(s);
}

}  // namespace irvo::projects
