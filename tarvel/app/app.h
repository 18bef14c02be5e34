#pragma once

// The top of the library: assembles the application from every area's routes, start-up and
// serving steps and background threads. Nothing below includes this header.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/http/application.h"
#include "common/http/response.h"

namespace irvo::app {

// Loads the back end once: start-up configuration, then the application assembly, including the
// start-up step that creates the databases and the schema, and the serving step that announces
// the server and then starts the messaging relay; then starts the morning-briefing thread. Later
// calls return the same application.
Application& load_backend();

// Where the front end's built files are looked for.
struct FrontendFolders {
    // FRONTEND_DIR: the "/assets" mount and the catch-all route serve from it.
    std::filesystem::path frontend_dir;
    // Candidate build folders, in order; the first one that holds "index.html" is mounted at "/".
    std::vector<std::filesystem::path> possible_dirs;
};

// FRONTEND_DIR of the installed settings, and the candidates beside the back-end library (links
// kept), beside the running program, and "dist" under the working folder: absolute, each folder
// once.
FrontendFolders default_frontend_folders();

// Assembles `app` from the installed settings: the document routes, the static mounts, every API
// route, the start-up step (databases, then the running pack's schema), the cross-origin policy,
// the front end's files last, and the serving step (the ready lines, then the messaging relay
// thread). Throws when a mounted folder is missing.
void assemble_application(Application& app, const FrontendFolders& frontend);

// Registers the front end's files, after every other route: when FRONTEND_DIR holds an "assets"
// folder, the "/assets" mount and the catch-all GET "/{path:path}"; then, when a candidate build
// folder holding "index.html" exists, the "/" mount in page mode. Prints which build folder is
// served, or that none was found; returns the folder served at "/", if any.
std::optional<std::filesystem::path> register_frontend(Application& app, const FrontendFolders& frontend);

// The lines that end the start-up once the server listens on `port`: a pack asked for that names
// no pack, once more with the valid ids; a running pack whose persona file is missing beside the
// back-end library ("[PACK WARNING] The pack's persona <path> is missing: ..."); then the ready line with the running pack and the address
// to open when a front end is served, or else an API address that answers, that there is no front
// end, and where a front-end build is looked for (`possible_dirs`, as the "[FRONTEND]" line lists them).
void announce_ready(int port, const std::optional<std::filesystem::path>& served_frontend,
                    const std::vector<std::filesystem::path>& possible_dirs);

// The catch-all answer: the file at `path` under `frontend_dir` when it is a regular file inside
// that folder (links resolved), else the folder's "index.html".
Response serve_frontend(const std::filesystem::path& frontend_dir, std::string_view path);

}  // namespace irvo::app
