#pragma once

// Pieces shared by the image-generation and vision relays.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json/json.h"

namespace irvo::filetools {

// Largest cloud answers read: ten generated images in Base64 fit easily.
inline constexpr std::size_t kMaxImageAnswerBytes = 128 * 1024 * 1024;
inline constexpr std::size_t kMaxVisionAnswerBytes = 16 * 1024 * 1024;
// How long the cloud may take to rewrite a prompt from pictures.
inline constexpr std::chrono::seconds kVisionTimeout{300};

// POSTs `body` as JSON to CLOUD_BASE_URL + `path` with the local user's cloud key and answers the
// answer's body parsed as JSON; each wait for data and the whole exchange take at most
// `timeout`, the connect keeps the HTTP client's own bound. Throws HttpError 502 "<failure_prefix><message>" when the request
// itself fails (its answer larger than `max_answer_bytes` included), HttpError with the cloud's
// status and its JSON body (or its text) as detail for a status of 400 or more, and another
// failure (answered 500) when the user has no settings row or a success answer is not JSON.
Json relay_to_cloud(std::string_view path, const Json& body, std::chrono::seconds timeout, std::size_t max_answer_bytes,
                    std::string_view failure_prefix);

// Saves one generated image as PICTURES_DIR/images/<name> (created exclusively) and, as a best
// effort, a copy with the same name and times directly in PICTURES_DIR. The images folder must
// exist. Answers the URL "/pictures/images/<name>"; throws when the first file cannot be written.
std::string save_generated_image(std::string_view bytes, std::size_t position);

}  // namespace irvo::filetools
