/*
 * Locates the cl100k_base rank file and keeps one parsed table for the whole process, handed out
 * by reference.
 */
#include "tarvel/memory/cl100k_ranks.h"

#include <memory>
#include <mutex>

#include "tarvel/core/core.h"
#include "common/env/env.h"

namespace irvo::memory {

std::filesystem::path tokenizer_data_path() {
    if (const auto configured = env_value("IRVO_TOKENIZER_DATA"); configured && !configured->empty()) {
        return *configured;
    }
    return core::library_folder() / "data" / "cl100k_base.tiktoken";
}

const BpeRanks& cl100k_ranks() {
    static std::once_flag loaded;
    static std::unique_ptr<const BpeRanks> ranks;
    // An exception from load leaves the flag unset, so the pointer is set whenever call_once
    // returns.
    std::call_once(loaded, [] { ranks = std::make_unique<const BpeRanks>(BpeRanks::load(tokenizer_data_path())); });
    return *ranks;
}

}  // namespace irvo::memory
