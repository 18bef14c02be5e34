/*
 * Names the skills folder in the user's Documents without creating it.
 */
#include "tarvel/core/core.h"
#include "common/env/env.h"

namespace irvo::core {

std::filesystem::path skills_dir() {
    return home_folder() / "Documents" / "Irvo" / "skills";
}

}  // namespace irvo::core
