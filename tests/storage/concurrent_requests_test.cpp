#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/projects/projects.h"
#include "tests/http/http_fixture.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/run_together.h"

namespace irvo::storage::test {
namespace {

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

// Far more requests at once than database operations may run: every request is served, and the
// database never sees more of them at work than the bound. Half the requests hold their
// connection for a while, so that without the bound all of those would be open together.
TEST(ConcurrentRequests, ManyMoreRequestsThanConnectionsAllSucceed) {
    static const std::string kSlowStatement = "SELECT pg_sleep(0.5)";
    TestDatabase database;
    use_pack("general");
    printed_lines(init_db);
    Application app;
    register_conversation_routes(app, projects::message_attachment_saver());
    app.add_route("GET", "/slow", {}, [](Request&) -> Response {
        DbScope scope = db();
        scope.exec(kSlowStatement);
        return Json{{"ok", true}};
    });
    const http_test::Served served(app);

    constexpr int kRequests = 256;
    std::vector<int> statuses(kRequests);
    ConnectionCounter counter(database.name(), kSlowStatement);
    const std::vector<std::string> failures = irvo::test::run_together(kRequests, [&](int i) {
        statuses[i] = get_status(served.port(), i % 2 == 0 ? "/slow" : "/api/conversations");
    });
    const int highest = counter.finish();

    EXPECT_EQ(failures, std::vector<std::string>(kRequests));
    EXPECT_EQ(statuses, std::vector<int>(kRequests, 200));
    EXPECT_GT(highest, 0);
    EXPECT_LE(highest, kDbOperationsAtOnce);
}

}  // namespace
}  // namespace irvo::storage::test
