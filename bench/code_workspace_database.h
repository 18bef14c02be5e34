#pragma once

// The code pack's database of a benchmark's own, made afresh, with one workspace on a tree.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <pqxx/pqxx>

#include "tarvel/core/core.h"
#include "tarvel/storage/storage.h"
#include "bench/best_ms.h"
#include "bench/pack_settings.h"
#include "common/db/db_scope.h"

namespace irvo::bench {

// Runs the code pack on `database` (dropped and created again) and answers the id of a workspace
// on `tree`.
inline std::int64_t code_workspace_database(const std::string& database, const std::filesystem::path& tree) {
    irvo::core::Settings settings = irvo::bench::pack_settings("code");
    irvo::core::install_settings(settings);
    ::setenv("IRVO_DB_NAME", database.c_str(), 1);
    {
        pqxx::connection maintenance(irvo::storage::connection_string("postgres"));
        pqxx::nontransaction statement(maintenance);
        statement.exec("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
        statement.exec("CREATE DATABASE " + database);
    }
    best_ms(1, irvo::storage::init_db);
    const irvo::UserId user = irvo::storage::ensure_local_user_id();
    irvo::storage::DbScope scope = irvo::storage::db();
    const std::int64_t id =
        scope
            .exec("INSERT INTO workspaces (user_id, title, root_path) VALUES ($1, 'bench', $2) RETURNING id", user,
                  tree.string())[0][0]
            .as<std::int64_t>();
    scope.commit();
    return id;
}

}  // namespace irvo::bench
