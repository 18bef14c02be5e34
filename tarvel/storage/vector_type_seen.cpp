/*
 * Keeps a process-wide set of databases for which the vector type has been recorded. The three
 * functions build the same key and take the same mutex, so threads may call them freely; the set
 * starts empty with each process.
 */
#include <mutex>
#include <set>
#include <string>

#include "tarvel/storage/connection_settings.h"

namespace irvo::storage {
namespace {

std::mutex vector_type_mutex;
std::set<std::string> vector_type_databases;  // "host port database"; guarded by vector_type_mutex

// Host "localhost", port 5432 and database "app" give "localhost 5432 app".
std::string database_key(const ConnectionSettings& settings, const std::string& database) {
    return settings.host + " " + std::to_string(settings.port) + " " + database;
}

}  // namespace

bool vector_type_seen(const ConnectionSettings& settings, const std::string& database) {
    std::lock_guard lock(vector_type_mutex);
    return vector_type_databases.contains(database_key(settings, database));
}

void remember_vector_type(const ConnectionSettings& settings, const std::string& database) {
    std::lock_guard lock(vector_type_mutex);
    vector_type_databases.insert(database_key(settings, database));
}

// Forgetting a database that was not recorded does nothing.
void forget_vector_type(const ConnectionSettings& settings, const std::string& database) {
    std::lock_guard lock(vector_type_mutex);
    vector_type_databases.erase(database_key(settings, database));
}

}  // namespace irvo::storage
