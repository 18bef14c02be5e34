/*
 * Fills the HTTP options for a cloud call, with the same timeout bounding connecting, reading and
 * the call as a whole.
 */
#include "tarvel/memory/memory.h"

namespace irvo::memory {

HttpOptions cloud_call_options(std::chrono::seconds timeout, std::string key) {
    HttpOptions options;
    options.connect_timeout = timeout;
    options.read_timeout = timeout;
    options.total_timeout = timeout;
    options.max_body_bytes = MAX_CLOUD_ANSWER_BYTES;
    options.bearer_key = std::move(key);
    return options;
}

}  // namespace irvo::memory
