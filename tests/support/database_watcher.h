#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

    // What the watcher saw of the connections to the database server that this process opened
    // while an action ran.
    struct Overlaps {
        int most_at_once = 0;  // the most connections seen open together
        // A connection seen open both before another one was first seen and after that one was
        // last seen: it was held over the other's whole life.
        bool one_held_over_another = false;
    };

    // Runs `action` while a thread of the watcher looks at this process's sockets to the database
    // server (the server under test runs in the test's process), every millisecond or so, and
    // answers what it saw. A socket is open exactly as long as the connection is held: the
    // server's own list of connections keeps a connection until its backend has ended, which on a
    // loaded machine can be long after the client let it go. A connection that lives for less
    // than one look may go unseen.
    Overlaps watch(const std::function<void()>& action) {
        struct Life {
            std::size_t first = 0, last = 0;  // the looks that saw it first and last
        };
        const Socket server = server_address();
        // The watcher's own connection, and those the test held before the action, are not the
        // action's.
        const std::vector<ino_t> before = sockets_to(server);
        std::map<ino_t, Life> lives;  // by socket
        int most_at_once = 0;
        std::exception_ptr look_failure;
        std::atomic<bool> done{false};
        std::thread looker([&] {
            try {
                for (std::size_t look = 0; !done; ++look) {
                    int open = 0;
                    for (const ino_t socket : sockets_to(server)) {
                        if (std::find(before.begin(), before.end(), socket) != before.end()) continue;
                        ++open;
                        lives.try_emplace(socket, Life{look, look}).first->second.last = look;
                    }
                    most_at_once = std::max(most_at_once, open);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            } catch (...) {
                look_failure = std::current_exception();
            }
        });
        struct Join {
            std::atomic<bool>& done;
            std::thread& looker;
            ~Join() {
                done = true;
                looker.join();
            }
        };
        {
            const Join join{done, looker};
            action();
        }
        if (look_failure) std::rethrow_exception(look_failure);
        Overlaps seen{most_at_once, false};
        for (const auto& [socket, outer] : lives) {
            for (const auto& [other, inner] : lives) {
                if (outer.first < inner.first && inner.last < outer.last) seen.one_held_over_another = true;
            }
        }
        return seen;
    }

private:
    // A socket's peer address, as getpeername() gives it.
    struct Socket {
        sockaddr_storage address{};
        socklen_t length = 0;
        bool operator==(const Socket& other) const {
            return length == other.length && std::memcmp(&address, &other.address, length) == 0;
        }
    };

    static std::optional<ino_t> socket_inode(int fd) {
        struct stat status {};
        if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
        return status.st_ino;
    }

    static std::optional<Socket> peer_of(int fd) {
        Socket peer;
        peer.length = sizeof peer.address;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer.address), &peer.length) != 0) return std::nullopt;
        return peer;
    }

    // The address every connection to the test's database server goes to: the watcher's own
    // connection's peer.
    Socket server_address() const {
        const std::optional<Socket> server = peer_of(connection_.sock());
        if (!server) throw std::runtime_error("the watcher's connection has no peer address");
        return *server;
    }

    // The sockets of this process connected to `server`. A socket closed while it is looked at, or
    // whose descriptor is meanwhile taken by another, is left out.
    static std::vector<ino_t> sockets_to(const Socket& server) {
        std::vector<ino_t> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            int fd = -1;
            try {
                fd = std::stoi(entry.path().filename().string());
            } catch (const std::exception&) {
                continue;
            }
            const std::optional<ino_t> socket = socket_inode(fd);
            if (!socket) continue;
            const std::optional<Socket> peer = peer_of(fd);
            if (peer && *peer == server && socket_inode(fd) == socket) found.push_back(*socket);
        }
        return found;
    }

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
