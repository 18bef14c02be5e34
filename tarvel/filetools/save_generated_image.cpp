/*
 * Stores the bytes of a generated picture under a fresh name in the images folder, tries to put a
 * second copy in the folder above it, and answers the URL of the first.
 */
#include <chrono>

#include "tarvel/core/core.h"
#include "tarvel/filetools/image_relay_internal.h"
#include "common/files/files.h"
#include "common/random/random.h"

namespace irvo::filetools {

std::string save_generated_image(std::string_view bytes, std::size_t position) {
    const std::filesystem::path& pictures = core::settings().PICTURES_DIR;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Seconds, ten random hex digits and the position, as in gen_1700000000_3f9a1c0b2d_0.jpeg;
    // pictures saved within one second still differ.
    const std::string name = "gen_" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count()) +
                             "_" + uuid4_hex().substr(0, 10) + "_" + std::to_string(position) + ".jpeg";
    const ConfinedPath saved = confine_path(pictures, "images/" + name);
    // Outside the try block, so a failure here reaches the caller.
    write_confined_file(saved, bytes, WriteMode::CreateNew);
    try {
        const ConfinedPath copy = confine_path(pictures, name);
        write_confined_file(copy, bytes, WriteMode::CreateNew);
        // Gives both files the same modification time.
        std::filesystem::last_write_time(copy.full(), std::filesystem::last_write_time(saved.full()));
    } catch (const std::exception&) {
        // The copy is a convenience; the saved image stands without it.
    }
    return "/pictures/images/" + name;
}

}  // namespace irvo::filetools
