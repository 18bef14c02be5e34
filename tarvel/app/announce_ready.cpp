#include <filesystem>
#include <system_error>

#include "tarvel/app/app.h"
#include "tarvel/core/core.h"
#include "common/log.h"

namespace irvo::app {

void announce_ready(int port, const std::optional<std::filesystem::path>& served_frontend,
                    const std::vector<std::filesystem::path>& possible_dirs) {
    const core::Settings& config = core::settings();
    // Told once more here, at the end of the start-up, where it cannot scroll out of sight.
    if (config.rejected_pack_id) {
        log_line("[PACK WARNING] There is no pack '" + *config.rejected_pack_id +
                 "': the general pack runs instead. Valid pack ids: " + core::known_pack_ids_text() +
                 " (set IRVO_LOCAL_PACK to one of them)");
    }
    // A build run without its packs folder beside the library would answer with another system
    // prompt than the pack's, and nothing else would tell.
    const std::filesystem::path persona = core::library_folder_as_named() / config.ACTIVE_PACK.persona_path;
    std::error_code unreadable;
    if (!std::filesystem::is_regular_file(persona, unreadable)) {
        log_line("[PACK WARNING] The pack's persona " + persona.string() +
                 " is missing: turns run without the pack's own instructions. Install the packs folder of the "
                 "build beside the back-end library.");
    }
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string pack = " (pack " + config.ACTIVE_PACK_ID + ")";
    if (served_frontend) {
        log_line("[READY] Irvo Local is ready: open " + address + pack);
        return;
    }
    // No page to open: name an address of the API that answers, the running pack's description.
    log_line("[READY] The Irvo Local API is ready" + pack + ": try " + address + "api/pack/meta" +
             "; there is no front end to open: the front end is not part of this repository.");
    std::string listed;
    for (const std::filesystem::path& candidate : possible_dirs) {
        listed += (listed.empty() ? "" : ", ") + candidate.string();
    }
    log_line("[READY] A front-end build (a \"dist\" folder holding index.html) is served when it is found in: " +
             listed + " (looked for at start-up)");
}

}  // namespace irvo::app
