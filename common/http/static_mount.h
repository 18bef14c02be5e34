#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/http/response.h"

namespace irvo {

struct MountOptions {
    // A request for the folder itself or a folder inside it answers that folder's "index.html".
    bool page_mode = false;
    // HTML, SVG, XML and script files are sent as downloads, so that a stored page cannot run
    // script on the application's origin.
    bool active_as_attachment = false;
};

// A static folder under a URL prefix. It takes every request under the prefix, whatever the
// method: GET or HEAD of an existing file sends it, a missing file answers 404, another method 405.
struct Mount {
    std::string prefix;  // "/static"; "/" takes every path
    std::filesystem::path folder;
    std::string name;
    MountOptions options;

    // The path below the prefix when `path` lies under it ("/static/a/b.png" -> "a/b.png").
    std::optional<std::string> relative_path(std::string_view path) const;

    // The answer for a request under the prefix: the file checked to lie inside the folder, opened
    // there once and sent from that open file. Throws HttpError 404 or 405.
    Response answer(std::string_view method, std::string_view relative) const;
};

}  // namespace irvo
