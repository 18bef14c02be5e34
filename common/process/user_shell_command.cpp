/*
 * Builds, without starting it, the ProcessSpec that has /bin/sh run a command line, with the names
 * from secret_variable_names() in env_removed.
 */
#include "common/process/process.h"

namespace irvo {

ProcessSpec user_shell_command(const std::string& command, const std::filesystem::path& working_dir,
                               std::chrono::milliseconds timeout, std::size_t output_cap) {
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", command};
    spec.working_dir = working_dir;
    spec.timeout = timeout;
    spec.output_cap = output_cap;
    spec.env_removed = secret_variable_names();
    return spec;
}

}  // namespace irvo
