/*
 * Keeps the text extract of a stored project file on disk, so that later requests get the path of
 * a ready file. The path helpers build on each other: cache root, project index folder, then a
 * file name made of the file id and content digest. ensure_project_file_extract_cached checks the
 * stored path before it touches the cache, returns a non-empty cache file at once, and otherwise
 * extracts, cleans and writes.
 */
#include "tarvel/projects/uncalled/uncalled.h"

#include <exception>

#include "tarvel/core/core.h"
#include "tarvel/knowledge/knowledge.h"
#include "tarvel/projects/projects.h"
#include "common/env/env.h"
#include "common/failure/failure.h"
#include "common/files/files.h"
#include "common/log.h"
#include "common/text/char_classes.h"
#include "common/text/white_space.h"
#include "embrix/services/pdf_text/pdf_text.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::projects {
namespace {

bool is_sha256_hex(std::string_view hash) {
    if (hash.size() != 64) {
        return false;
    }
    for (const char c : hash) {
        if (hex_value(c) < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::filesystem::path extract_cache_root() {
    const std::optional<std::string> xdg = env_value("XDG_CACHE_HOME");
    // An empty or relative value is passed over, as the cache would otherwise move with the
    // working directory.
    if (xdg && std::filesystem::path(*xdg).is_absolute()) {
        return std::filesystem::path(*xdg) / "irvo";
    }
    return home_folder() / ".cache" / "irvo";
}

std::filesystem::path _project_index_dir(std::int64_t project_id) {
    const std::filesystem::path folder =
        services::project_dir(extract_cache_root() / "projects", core::settings().ACTIVE_PACK_ID, project_id) / "index";
    // Asking for the path also makes the folder, so a caller can write there at once; a folder
    // already there is no error.
    std::filesystem::create_directories(folder);
    return folder;
}

std::filesystem::path _cached_extract_path(std::int64_t project_id, std::int64_t project_file_id,
                                           const std::optional<std::string>& sha256) {
    // Only a real digest goes into the file name, so that no hash can name another place.
    const std::string hash = sha256 ? trim(*sha256) : "";
    // File 7 without a valid digest gets "pf_7_unknown.txt"; with one, changed content gets a new
    // name and so a new extract.
    const std::string name =
        "pf_" + std::to_string(project_file_id) + "_" + (is_sha256_hex(hash) ? hash : "unknown") + ".txt";
    return _project_index_dir(project_id) / name;
}

std::optional<std::filesystem::path> ensure_project_file_extract_cached(
    std::int64_t project_id, std::int64_t project_file_id, const std::string& filename, const std::string& stored_path,
    const std::string& sha256, const std::string& mode_tag, std::int64_t max_chars) {
    std::error_code missing;
    if (stored_path.empty() || !std::filesystem::exists(stored_path, missing)) {
        return std::nullopt;
    }
    // The extraction below opens the path this returns, not the stored text.
    const std::optional<std::filesystem::path> real_path = knowledge::confined_stored_path(stored_path);
    if (!real_path) {
        return std::nullopt;
    }
    const std::filesystem::path cache_path = _cached_extract_path(project_id, project_file_id, sha256);
    std::error_code unknown;
    // On failure file_size returns the largest value, which would pass the size test, so the error
    // code is checked last.
    if (std::filesystem::is_regular_file(cache_path, unknown) && std::filesystem::file_size(cache_path, unknown) > 0 &&
        !unknown) {
        return cache_path;
    }
    try {
        // An empty filename becomes "file", which has no extension, so it is read as plain text.
        const Json files =
            Json::array({Json{{"name", filename.empty() ? "file" : filename}, {"path", real_path->string()}}});
        const std::string text = services::sanitize_text(extract_text_from_file_paths(files, max_chars, mode_tag));
        if (trim(text).empty()) {
            return std::nullopt;
        }
        // Written whole under a temporary name, so that a cut write is never served later.
        write_file_atomically(cache_path, text);
        return cache_path;
    } catch (const std::exception& failure) {
        log_line("[PROJECT EXTRACT CACHE] failed: " + std::to_string(project_id) + " " +
                 std::to_string(project_file_id) + " " + describe_failure(failure));
        return std::nullopt;
    }
}

}  // namespace irvo::projects
