#pragma once

#include <filesystem>

#include "tarvel/memory/bpe_ranks.h"

namespace irvo::memory {

// Where the cl100k_base rank file is read from: $IRVO_TOKENIZER_DATA when set and not empty,
// otherwise "data/cl100k_base.tiktoken" in the folder holding the back-end library.
std::filesystem::path tokenizer_data_path();

// The cl100k_base ranks, loaded from tokenizer_data_path() on the first call of any thread and
// shared afterwards. Throws std::runtime_error when the file is missing or malformed; the next
// call tries again.
const BpeRanks& cl100k_ranks();

}  // namespace irvo::memory
