#pragma once

// Streams a generated video from the cloud into a folder; part of the video road.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/http_client/http_client.h"

namespace irvo::turn {

// GETs `url` and, when the answer's status is 200, writes its body as `folder`/`filename`: into a
// new hidden file in the folder first (the folder opened without following links below
// `root`), renamed to the name once the whole body has arrived. Answers the number of bytes
// written, or nullopt (nothing written) for any other status. Request failures (a body larger
// than options.max_body_bytes included) and write failures throw; the partial file is removed.
std::optional<std::uint64_t> download_to_folder(const std::string& url, const HttpOptions& options,
                                                const std::filesystem::path& root, const std::filesystem::path& folder,
                                                const std::string& filename);

}  // namespace irvo::turn
