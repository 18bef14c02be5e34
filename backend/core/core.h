#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "launcher/pack_table.h"

namespace irvo {
class Application;
}

namespace irvo::core {

// The back end's module-wide settings: resolved once while the back end loads, read-only after.
struct Settings {
    std::string ACTIVE_PACK_ID;
    launcher::PackRecord ACTIVE_PACK{};
    std::string CLOUD_BASE_URL;
    std::filesystem::path BASE_DIR;
    std::filesystem::path TEMPLATES_DIR;
    std::filesystem::path IRVO_DATA_DIR;
    std::filesystem::path GENERATED_DOCS_DIR;
    std::filesystem::path IRVO_USER_DATA;
    std::filesystem::path PROJECTS_ROOT;
    std::filesystem::path UPLOADS_DIR;
    std::filesystem::path PICTURES_DIR;
};

// Resolves the pack, the cloud base URL and the folders from the environment, the pack choice
// file and `base_dir` (the folder holding the back-end library), creating the generated-documents,
// projects, uploads and pictures folders and printing the start-up lines. A folder that cannot be
// created throws.
Settings resolve_settings(const std::filesystem::path& base_dir);

// Makes `resolved` the settings that settings() returns from now on. References handed out
// earlier stay valid (they keep showing the settings they were taken from).
void install_settings(Settings resolved);

// The installed settings. Throws std::logic_error before the back end has loaded.
const Settings& settings();

// Loads the back end once: start-up configuration, then the application assembly, including the
// start-up step that creates the databases and the schema. Later calls return the same application.
Application& load_backend();

// The folder holding the back-end library (the test program's folder when linked statically).
std::filesystem::path library_folder();

// The user's home folder: $HOME, or the account's home when HOME is not set.
std::filesystem::path home_folder();

// The value of an environment variable, or nothing when it is not set (an empty value is set).
std::optional<std::string> env_value(const char* name);

// Path of the pack choice file for this platform. Touches no file.
std::string get_pack_config_path();

// The saved pack id, or nothing (no file, no key, or a file that cannot be read: that prints why).
std::optional<std::string> read_pack_from_config();

// Saves `pack_id` as the pack choice. Never throws; a failure is printed.
void write_pack_to_config(const std::string& pack_id);

}  // namespace irvo::core
