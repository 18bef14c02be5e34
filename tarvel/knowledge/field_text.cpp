/*
 * Turns a nullable database field into a string, null becoming empty.
 */
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"

namespace irvo::knowledge {

std::string field_text(const pqxx::field& field) {
    return field.is_null() ? std::string() : field.c_str();
}

}  // namespace irvo::knowledge
