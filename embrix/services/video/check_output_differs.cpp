/*
 * Throws when the output resolves to the same path as one of the inputs. Both sides are resolved
 * first, so the test does not depend on how each path was spelled.
 */
#include "common/files/files.h"
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

void check_output_differs(const std::string& absolute_output, const std::vector<std::string>& absolute_inputs) {
    const std::filesystem::path output = resolve_path(absolute_output);
    for (const std::string& input : absolute_inputs) {
        if (resolve_path(input) == output) {
            throw VideoError("output_path must differ from every input: " + absolute_output);
        }
    }
}

}  // namespace irvo::services::video
