/*
 * Builds the rules for indexing a workspace by adding the `index_config` of its memory document to
 * built-in lists. A null or empty document, or one without that config, gives the built-in rules
 * alone, while a document, config or list of the wrong JSON type throws std::invalid_argument. The
 * result carries both the merged rules, which steer the file walk, and a tidied copy of the
 * workspace's own settings, which index_code_workspace stores with the record of the run.
 */
#include <stdexcept>

#include "tarvel/workspaces/workspaces_internal.h"

namespace irvo::workspaces {
namespace {

const std::set<std::string> kIgnoreDirs = {".git",        ".venv",         "venv",        "node_modules",
                                           "__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache",
                                           ".next",       "dist",          "build",       ".DS_Store"};
// The index's built-in list, which a workspace's config extends; the cached-file block (wsmemory)
// keeps a list of different suffixes for what it never shows.
const std::set<std::string> kIgnoreSuffixes = {".png",  ".jpg",   ".jpeg", ".gif",    ".webp",   ".ico",
                                               ".pdf",  ".zip",   ".tar",  ".gz",     ".mp4",    ".mov",
                                               ".woff", ".woff2", ".db",   ".sqlite", ".sqlite3"};
const std::vector<std::string> kIgnoreGlobs = {"**/.git/**", "**/node_modules/**", "**/.venv/**", "**/venv/**",
                                               "**/dist/**", "**/build/**",        "**/.next/**"};

// The texts of a configured list, in order; nothing when it is empty.
std::vector<std::string> configured_list(const Json& config, const std::string& key) {
    std::vector<std::string> items;
    if (json_is_empty(config, key)) return items;
    const Json& list = config.at(key);
    // A lone text such as "dist" is refused, not taken as a list of one.
    if (!list.is_array()) throw std::invalid_argument("index_config." + key + " must be a list");
    for (const Json& item : list) items.push_back(py_str(item));
    return items;
}

// An empty value takes the fallback; an exception from whole_number passes through and ends
// index_rules.
std::int64_t configured_limit(const Json& config, const std::string& key, std::int64_t fallback) {
    if (json_is_empty(config, key)) return fallback;
    return whole_number(config.at(key));
}

}  // namespace

IndexRules index_rules(const Json& memory_document) {
    const Json document = json_truthy(memory_document) ? memory_document : Json::object();
    if (!document.is_object()) throw std::invalid_argument("the workspace memory document is not a JSON object");
    const Json config =
        json_truthy(document.value("index_config", Json())) ? document.at("index_config") : Json::object();
    if (!config.is_object()) throw std::invalid_argument("index_config must be a JSON object");

    IndexRules rules;
    const std::vector<std::string> dirs = configured_list(config, "ignore_dirs");
    const std::vector<std::string> globs = configured_list(config, "ignore_globs");
    const std::vector<std::string> suffixes = configured_list(config, "ignore_suffixes");
    rules.ignore_dirs = kIgnoreDirs;
    // Configured entries can only add to the built-in ones: no setting makes the index take in a
    // folder such as node_modules again.
    rules.ignore_dirs.insert(dirs.begin(), dirs.end());
    rules.ignore_suffixes = kIgnoreSuffixes;
    rules.ignore_suffixes.insert(suffixes.begin(), suffixes.end());
    rules.ignore_globs = kIgnoreGlobs;
    // The globs stay in a vector, built-in ones first, with order and duplicates kept.
    rules.ignore_globs.insert(rules.ignore_globs.end(), globs.begin(), globs.end());
    // Each glob is turned into a pattern once, after the merge, so ignore_patterns matches
    // ignore_globs position by position.
    for (const std::string& glob : rules.ignore_globs) rules.ignore_patterns.emplace_back(glob);

    rules.max_files = configured_limit(config, "max_files", kIndexMaxFiles);
    if (rules.max_files < 0) rules.max_files = kIndexMaxFiles;  // a negative limit would record nothing
    // A negative value is kept as it is; byte_cap in read_index_content.cpp takes it as 0.
    rules.max_bytes_per_file = configured_limit(config, "max_bytes_per_file", kIndexMaxBytesPerFile);

    // The sets sort the names and drop duplicates for the record: ["tmp", "out", "tmp"] becomes
    // ["out", "tmp"].
    const std::set<std::string> extra_dirs(dirs.begin(), dirs.end());
    const std::set<std::string> extra_suffixes(suffixes.begin(), suffixes.end());
    // Holds the workspace's additions without the built-in lists, but the limits as they apply
    // after fallbacks, so a max_files of -5 is recorded as kIndexMaxFiles.
    rules.index_config =
        Json{{"ignore_dirs", Json(std::vector<std::string>(extra_dirs.begin(), extra_dirs.end()))},
             {"ignore_globs", Json(globs)},
             {"ignore_suffixes", Json(std::vector<std::string>(extra_suffixes.begin(), extra_suffixes.end()))},
             {"max_files", rules.max_files},
             {"max_bytes_per_file", rules.max_bytes_per_file}};
    return rules;
}

}  // namespace irvo::workspaces
