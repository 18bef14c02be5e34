#pragma once

// Helpers shared by several operations of this area; not part of its interface.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "backend/knowledge/knowledge.h"
#include "backend/memory/memory.h"
#include "backend/storage/storage.h"
#include "common/json/json.h"

namespace irvo::knowledge {

// A cloud model's summary reply as it is stored: the reply written again as one-line JSON
// (", " and ": ", non-ASCII kept, keys in the reply's order) when the whole reply reads as a JSON
// object, else the reply trimmed.
std::string stored_summary_text(std::string_view reply);

// An embedding in the text form of the `vector` type, each number in the shortest form that
// reads back as the same single-precision value: "[0.5,-1,3.25e-07]".
std::string embedding_vector_text(const memory::Embedding& vector);

// A text column's value; "" for null.
std::string field_text(const pqxx::field& field);

}  // namespace irvo::knowledge
