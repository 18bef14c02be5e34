#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include <pqxx/pqxx>

#include "tarvel/storage/storage.h"
#include "tests/support/eventually.h"
#include "common/db/db_scope.h"

namespace irvo::test {

// A connection of its own to the test's database (IRVO_DB_NAME) that reads the database's own
// statistics once every other connection to it has ended: a closed connection's backend reports
// its session as it ends, so a count read earlier may miss the last ones.
class DatabaseWatcher {
public:
    DatabaseWatcher() : connection_(storage::connection_string(std::getenv("IRVO_DB_NAME"))) {}

    // The first row of `sql`, read once no connection but the watcher's is open; a failure naming
    // `whose` connections (say "the turn's") when they have not all ended within 60 s.
    pqxx::row settled(const std::string& sql, const std::string& whose) {
        EXPECT_TRUE(eventually([&] { return others_open() == 0; }, std::chrono::seconds(60)))
            << whose << " connections did not end within 60 s";
        pqxx::nontransaction query(connection_);
        return query.exec(sql)[0];
    }

    // The sessions the database has counted, read as settled() does.
    std::int64_t settled_sessions(const std::string& whose) {
        return settled("SELECT sessions FROM pg_stat_database WHERE datname = current_database()", whose)[0]
            .as<std::int64_t>();
    }

    // What the watcher saw of the other connections to the database while an action ran.
    struct Overlaps {
        int most_at_once = 0;  // the most connections seen open together
        // A connection seen open both before another one opened and after that one had closed:
        // it was held over the other's whole life. A connection just closed stays in the server's
        // list for a moment, so two may show together at a hand-over, and on a loaded machine that
        // moment can outlast a short connection: only a life that begins more than one poll after
        // the other's first sighting and ends more than one poll before its last counts.
        bool one_held_over_another = false;
    };

    // Runs `action` while a thread of the watcher polls the server's list of the database's
    // connections, every millisecond or so, and answers what it saw. A connection that lives for
    // less than one poll may go unseen.
    Overlaps watch(const std::function<void()>& action) {
        struct Life {
            std::size_t first = 0, last = 0;  // the polls that saw it first and last
        };
        std::map<int, Life> lives;  // by backend process id
        int most_at_once = 0;
        std::exception_ptr poll_failure;
        std::atomic<bool> done{false};
        std::thread poller([&] {
            try {
                for (std::size_t poll = 0; !done; ++poll) {
                    pqxx::nontransaction query(connection_);
                    const pqxx::result open = query.exec(
                        "SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                        "AND pid <> pg_backend_pid() AND backend_type = 'client backend'");
                    most_at_once = std::max(most_at_once, static_cast<int>(open.size()));
                    for (const pqxx::row& row : open) {
                        lives.try_emplace(row[0].as<int>(), Life{poll, poll}).first->second.last = poll;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            } catch (...) {
                poll_failure = std::current_exception();
            }
        });
        struct Join {
            std::atomic<bool>& done;
            std::thread& poller;
            ~Join() {
                done = true;
                poller.join();
            }
        };
        {
            const Join join{done, poller};
            action();
        }
        if (poll_failure) std::rethrow_exception(poll_failure);
        Overlaps seen{most_at_once, false};
        for (const auto& [pid, outer] : lives) {
            for (const auto& [other, inner] : lives) {
                if (outer.first + 1 < inner.first && inner.last + 1 < outer.last) seen.one_held_over_another = true;
            }
        }
        return seen;
    }

private:
    int others_open() {
        pqxx::nontransaction query(connection_);
        return query
            .exec(
                "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                "AND pid <> pg_backend_pid()")[0][0]
            .as<int>();
    }

    pqxx::connection connection_;
};

}  // namespace irvo::test
