#pragma once

// Streams a generated video from the cloud into a folder; part of the video road.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tarvel/core/core.h"

namespace irvo::turn {

// GETs `url` from the cloud (core::cloud_request) and, when the answer's status is 200, writes its body as `folder`/`filename`: into a
// new hidden file in the folder first (the folder opened without following links below
// `root`), renamed to the name once the whole body has arrived. Answers the number of bytes
// written, or nullopt (nothing written) for any other status. Request failures (a body larger
// than options.max_answer_bytes included) and write failures throw; the partial file is removed.
std::optional<std::uint64_t> download_to_folder(const std::string& url, const core::CloudCallOptions& options,
                                                const std::filesystem::path& root, const std::filesystem::path& folder,
                                                const std::string& filename);

}  // namespace irvo::turn
