#include <system_error>

#include "tarvel/core/core.h"
#include "common/env/env.h"
#include "common/log.h"
#include "embrix/services/pdf_text/pdf_text.h"

// The HTTPS origin of the Irvo cloud service; the deployment may supply its own at build time.
#ifndef IRVO_DEFAULT_CLOUD_BASE_URL
#define IRVO_DEFAULT_CLOUD_BASE_URL "https://cloud.irvo.ai"
#endif

namespace irvo::core {
namespace {

std::string resolve_cloud_base_url() {
    std::string url = env_value("IRVO_CLOUD_BASE_URL").value_or(IRVO_DEFAULT_CLOUD_BASE_URL);
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

// Absolute, symbolic links resolved as far as the path exists, no trailing separator. An empty
// path is the working folder.
std::filesystem::path resolved_path(const std::filesystem::path& path) {
    std::filesystem::path result = std::filesystem::weakly_canonical(path.empty() ? std::filesystem::current_path()
                                                                                  : std::filesystem::absolute(path));
    if (!result.has_filename() && result != result.root_path()) {
        result = result.parent_path();
    }
    return result;
}

// A folder named by an environment variable (taken literally, relative to the working folder),
// or `fallback` when the variable is not set.
std::filesystem::path folder_setting(const char* variable, const std::filesystem::path& fallback) {
    const auto from_env = env_value(variable);
    return resolved_path(from_env ? std::filesystem::path(*from_env) : fallback);
}

// Creates a folder with its missing parents; an existing folder is fine, anything else in its
// place is a failure.
void create_folder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    if (!std::filesystem::is_directory(folder)) {
        throw std::filesystem::filesystem_error("cannot create folder", folder,
                                                std::make_error_code(std::errc::file_exists));
    }
}

}  // namespace

Settings resolve_settings(const std::filesystem::path& base_dir) {
    Settings resolved;
    const std::optional<std::string> saved = read_pack_from_config();
    resolved.ACTIVE_PACK_ID = resolve_pack_id(saved);
    if (std::string requested = requested_pack_id(saved); requested != resolved.ACTIVE_PACK_ID) {
        resolved.rejected_pack_id = std::move(requested);
    }
    resolved.ACTIVE_PACK = *launcher::find_pack(resolved.ACTIVE_PACK_ID);
    log_line("[LOCAL PACK] ACTIVE_PACK_ID= " + resolved.ACTIVE_PACK_ID);

    resolved.CLOUD_BASE_URL = resolve_cloud_base_url();

    const std::filesystem::path home = home_folder();
    resolved.BASE_DIR = std::filesystem::canonical(std::filesystem::absolute(base_dir));
    resolved.TEMPLATES_DIR = folder_setting("IRVO_TEMPLATES_DIR", resolved.BASE_DIR / "templates");
    resolved.IRVO_DATA_DIR = home / "Library" / "Application Support" / "Irvo";
    resolved.GENERATED_DOCS_DIR = folder_setting("IRVO_GENERATED_DIR", resolved.IRVO_DATA_DIR / "generated_docs");
    create_folder(resolved.GENERATED_DOCS_DIR);
    log_line("[TEMPLATES_DIR] " + resolved.TEMPLATES_DIR.string());
    log_line("[GENERATED_DOCS_DIR] " + resolved.GENERATED_DOCS_DIR.string());

    resolved.IRVO_USER_DATA = home / "Library" / "Application Support" / "Irvo";
    resolved.PROJECTS_ROOT = resolved.IRVO_USER_DATA / "projects";
    create_folder(resolved.PROJECTS_ROOT);
    resolved.UPLOADS_DIR = resolved.IRVO_USER_DATA / "uploads";
    create_folder(resolved.UPLOADS_DIR);
    resolved.PICTURES_DIR = home / "Pictures" / "Irvo";
    create_folder(resolved.PICTURES_DIR);
    resolved.FRONTEND_DIR = resolved.BASE_DIR / "dist";
    if (services::pdf_text_layer_available()) {
        resolved.pdf_extract_text = [](const std::filesystem::path& pdf) { return services::pdf_text_layer(pdf); };
    }
    return resolved;
}

}  // namespace irvo::core
