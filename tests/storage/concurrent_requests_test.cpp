#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/projects/projects.h"
#include "tests/http/http_fixture.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/eventually.h"

namespace irvo::storage::test {
namespace {

using namespace std::chrono_literals;

// The status of a GET; the wait for the answer is long, as every request queues behind the others.
int get_status(int port, const std::string& path) {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
    session.setTimeout(Poco::Timespan(300, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    return static_cast<int>(response.getStatus());
}

// Polls how many connections of the database under test are running `statement` right now, and
// keeps the highest count seen. (Connections that were just closed linger in the server's list
// for a moment, so all connections together may briefly count a few more.)
class ConnectionCounter {
public:
    ConnectionCounter(const std::string& database, const std::string& statement)
        : thread_([this, database, statement] {
              pqxx::connection connection(connection_string("postgres"));
              while (!stop_) {
                  pqxx::nontransaction query(connection);
                  const int now = query
                                      .exec_params1(
                                          "SELECT count(*)::int FROM pg_stat_activity "
                                          "WHERE datname = $1 AND state = 'active' AND query = $2",
                                          database, statement)[0]
                                      .as<int>();
                  highest_ = std::max(highest_.load(), now);
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~ConnectionCounter() { finish(); }

    int highest() const { return highest_; }

    int finish() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return highest_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> highest_{0};
    std::thread thread_;
};

// The test's own connection holds one lock per group of held requests: a held request's statement
// waits on its group's lock until the test lets the group go. Closing the connection lets every
// group go.
class HeldGroups {
public:
    HeldGroups(const std::string& database, int groups) : connection_(connection_string(database)) {
        for (int group = 0; group < groups; ++group) {
            pqxx::nontransaction(connection_).exec_params("SELECT pg_advisory_lock($1::bigint)", group);
        }
    }

    void let_go(int group) {
        pqxx::nontransaction(connection_).exec_params("SELECT pg_advisory_unlock($1::bigint)", group);
    }

private:
    pqxx::connection connection_;
};

// Far more requests at once than database operations may run: every request is served, and the
// database never sees more of them at work than the bound. Requests held at the database first take
// every slot, a group at a time, each group let in once the one before has its connections; then
// three times as many come at once (half of them held ones, half reading conversations) and all
// wait their turn; then a quarter of the slots are let go, and the waiting requests go through
// them while the rest stay held. So the database is asked for a group's connections at a time,
// never for every slot's at once: on a loaded machine a burst of new connections can take longer
// than the server's connect limit (10 s), which would fail the requests for another reason.
TEST(ConcurrentRequests, ManyMoreRequestsThanConnectionsAllSucceed) {
    static const std::string kHeldStatement = "SELECT pg_advisory_xact_lock_shared($1::bigint)";
    constexpr int kGroup = 8;
    constexpr int kGroups = kDbOperationsAtOnce / kGroup;
    constexpr int kWaiting = 3 * kDbOperationsAtOnce;
    constexpr int kRequests = kDbOperationsAtOnce + kWaiting;
    TestDatabase database;
    use_pack("general");
    printed_lines(init_db);
    std::atomic<int> connected{0};  // held requests that have their connection
    Application app;
    register_conversation_routes(app, projects::message_attachment_saver());
    app.add_route("GET", "/held/{group}", {path_param("group", ParamType::integer)}, [&](Request& request) -> Response {
        DbScope scope = db();
        ++connected;
        scope.exec(kHeldStatement, request.int_param("group"));
        return Json{{"ok", true}};
    });
    const http_test::Served served(app);

    std::vector<int> statuses(kRequests);
    std::vector<std::string> failures(kRequests);
    std::atomic<int> answered_waiting{0};
    std::vector<std::thread> clients;
    const auto send = [&](int i, const std::string& path, std::atomic<int>* answered) {
        clients.emplace_back([&, i, path, answered] {
            try {
                statuses[i] = get_status(served.port(), path);
            } catch (const std::exception& error) {
                failures[i] = error.what();
            }
            if (answered) ++*answered;
        });
    };
    struct Join {
        std::vector<std::thread>& threads;
        ~Join() {
            for (std::thread& thread : threads) thread.join();
        }
    } join{clients};
    ConnectionCounter counter(database.name(), kHeldStatement);
    HeldGroups held(database.name(), kGroups);  // let go before the clients are joined

    for (int group = 0; group < kGroups; ++group) {
        for (int i = group * kGroup; i < (group + 1) * kGroup; ++i) send(i, "/held/" + std::to_string(group), nullptr);
        ASSERT_TRUE(irvo::test::eventually([&] { return connected == (group + 1) * kGroup; }, 60s))
            << connected << " held requests have their connection";
    }
    // Every slot is held: the rest wait their turn. Those held go through the first group's lock.
    for (int i = kDbOperationsAtOnce; i < kRequests; ++i) {
        send(i, i % 2 == 0 ? "/held/0" : "/api/conversations", &answered_waiting);
    }
    ASSERT_TRUE(irvo::test::eventually([&] { return db_slots().waiting_for_tests() == kWaiting; }, 60s))
        << db_slots().waiting_for_tests() << " requests wait";
    ASSERT_TRUE(irvo::test::eventually([&] { return counter.highest() == kDbOperationsAtOnce; }, 60s))
        << counter.highest() << " held requests seen at work";
    for (int group = 0; group < kGroups / 4; ++group) held.let_go(group);
    ASSERT_TRUE(irvo::test::eventually([&] { return answered_waiting == kWaiting; }, 300s))
        << answered_waiting << " waiting requests answered";
    for (int group = kGroups / 4; group < kGroups; ++group) held.let_go(group);
    for (std::thread& client : clients) client.join();
    clients.clear();
    const int highest = counter.finish();

    EXPECT_EQ(failures, std::vector<std::string>(kRequests));
    EXPECT_EQ(statuses, std::vector<int>(kRequests, 200));
    EXPECT_EQ(highest, kDbOperationsAtOnce);
}

}  // namespace
}  // namespace irvo::storage::test
