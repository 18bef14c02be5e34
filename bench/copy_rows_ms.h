/*
 * Fills an empty copy of the index table over several libpq connections at once and returns the
 * fastest run's milliseconds. Worker threads claim batches through one shared counter, turn files
 * and contents into COPY text lines and stream them, each in a single COPY on its own connection.
 * A worker's error is printed, recorded in a shared flag and thrown again after the join. The
 * table must be committed before the workers connect, or they would not see it.
 */
#pragma once

// What the database alone needs to take in the rows of a full index: the same rows, texts
// included, loaded with COPY into a bare copy of the index table (same columns, indexes and
// compression), on several connections at once, by batches as the index hands them out. Nothing
// else runs meanwhile: no walk, no reading, no switch.

#include <libpq-fe.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "bench/best_ms.h"
#include "common/db/db_scope.h"

namespace irvo::bench {

namespace copy_rows_detail {

// A value as COPY's text format writes it.
inline void append_copy_field(std::string& line, const std::string& value) {
    // An unescaped tab would end the column and a newline the row, while a backslash starts an
    // escape. A text that is literally \N goes out as \\N, so it comes back as those two
    // characters and not as null.
    for (const char c : value) {
        switch (c) {
            case '\\':
                line += "\\\\";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\r':
                line += "\\r";
                break;
            case '\t':
                line += "\\t";
                break;
            default:
                line += c;
        }
    }
}

// Takes over `result` and frees it on both paths, so a libpq call can be passed in directly. The
// error text comes from the connection, which must still be open.
inline void check(PGconn* connection, PGresult* result, ExecStatusType expected) {
    const std::unique_ptr<PGresult, decltype(&PQclear)> owned(result, PQclear);
    if (PQresultStatus(result) != expected) throw std::runtime_error(PQerrorMessage(connection));
}

}  // namespace copy_rows_detail

// Best of `runs`: loads files[i] with contents[i] into "index_copy_floor" on `connections`
// connections, batches of 64 files going to whichever connection is free.
inline double copy_rows_ms(const std::string& database, std::int64_t workspace_id,
                           const std::vector<workspaces::IndexedFile>& files,
                           const std::vector<workspaces::IndexContent>& contents, unsigned connections, int runs) {
    using namespace copy_rows_detail;
    constexpr std::size_t kBatch = 64;
    {
        storage::DbScope scope = storage::db();
        // Clears a table left by a call that threw before its final DROP.
        scope.exec("DROP TABLE IF EXISTS index_copy_floor");
        scope.exec("CREATE TABLE index_copy_floor (LIKE workspace_file_index INCLUDING ALL)");
        scope.commit();
    }
    const std::string conninfo = storage::connection_string(database);
    const auto load = [&] {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::jthread> loaders;
        for (unsigned c = 0; c < connections; ++c) {
            loaders.emplace_back([&]() noexcept {
                const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(conninfo.c_str()), PQfinish);
                try {
                    PGconn* pg = connection.get();
                    if (PQstatus(pg) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(pg));
                    // The commit then does not wait for the log to reach the disk; the setting
                    // holds for this session only.
                    check(pg, PQexec(pg, "SET synchronous_commit = off"), PGRES_COMMAND_OK);
                    check(pg,
                          PQexec(pg,
                                 "COPY index_copy_floor (workspace_id, path, size_bytes, mtime_epoch, content, "
                                 "disk_size, mtime_ns, staged) FROM STDIN"),
                          PGRES_COPY_IN);
                    std::string line;
                    // fetch_add returns the value before adding, so no two workers get the same
                    // batch. With 150 files the claims are 0, 64 and 128, the last covering 128 to
                    // 149; a claim of 192 or more ends a worker's loop.
                    for (std::size_t first; (first = next.fetch_add(kBatch)) < files.size();) {
                        for (std::size_t i = first; i < std::min(first + kBatch, files.size()); ++i) {
                            const workspaces::IndexedFile& file = files[i];
                            line = std::to_string(workspace_id) + '\t';
                            append_copy_field(line, file.path);
                            line += '\t' + std::to_string(file.stamp.size) + '\t' +
                                    std::to_string(workspaces::mtime_seconds(file.stamp)) + '\t';
                            // A missing text becomes an unescaped \N, which COPY reads as null; an
                            // empty text stays an empty field.
                            if (contents[i].text) {
                                append_copy_field(line, *contents[i].text);
                            } else {
                                line += "\\N";
                            }
                            line += '\t' + std::to_string(file.stamp.size) + '\t' +
                                    std::to_string(file.stamp.mtime_ns) + "\tt\n";
                            if (PQputCopyData(pg, line.data(), static_cast<int>(line.size())) != 1) {
                                throw std::runtime_error(PQerrorMessage(pg));
                            }
                        }
                    }
                    // The null message ends the COPY normally; a text here would make it fail.
                    // Whether the server accepted the rows is known only from the result fetched
                    // next.
                    if (PQputCopyEnd(pg, nullptr) != 1) throw std::runtime_error(PQerrorMessage(pg));
                    check(pg, PQgetResult(pg), PGRES_COMMAND_OK);
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "copy: %s\n", error.what());
                    failed = true;
                }
            });
        }
        // Destroying the jthreads joins them, so `failed` is final when read and the connections
        // are closed before the table is truncated or dropped.
        loaders.clear();
        if (failed) throw std::runtime_error("the COPY of the rows failed");
    };
    const double ms = best_ms(
        runs,
        [] {
            storage::DbScope scope = storage::db();
            scope.exec("TRUNCATE index_copy_floor");
            scope.commit();
        },
        load);
    storage::DbScope scope = storage::db();
    scope.exec("DROP TABLE index_copy_floor");
    scope.commit();
    return ms;
}

}  // namespace irvo::bench
