#pragma once

// The chat back end a chat benchmark runs against: a scratch home, its own database made afresh
// (dropped again at the end), a loopback fake cloud that answers embeddings, the general pack's
// settings and the conversation and chat routes.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <pqxx/pqxx>

#include "common/db/db_scope.h"
#include "common/http/http.h"
#include "bench/bench_support.h"
#include "bench/pack_settings.h"
#include "tarvel/chat/chat.h"
#include "tarvel/core/core.h"
#include "tarvel/memory/memory.h"
#include "tarvel/projects/projects.h"
#include "tarvel/storage/storage.h"
#include "tarvel/storage/uncalled/uncalled.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/support/temp_folder.h"

namespace irvo::bench {

class ChatBenchBackEnd {
public:
    // The turns' log lines go to `scratch/turns.log`; the figures to `out`, the terminal.
    ChatBenchBackEnd() : out(fdopen(dup(STDOUT_FILENO), "w")), database("irvo_bench_" + std::to_string(getpid())) {
        std::freopen((scratch.path() / "turns.log").c_str(), "w", stdout);
        setenv("HOME", scratch.path().c_str(), 1);
        {
            pqxx::connection maintenance(irvo::storage::connection_string("postgres"));
            pqxx::nontransaction(maintenance).exec("CREATE DATABASE " + maintenance.quote_name(database));
        }
        setenv("IRVO_DB_NAME", database.c_str(), 1);

        cloud.on_request("POST", "/api/local/embeddings", irvo::fakes::embeddings_for);

        irvo::core::Settings settings = irvo::bench::pack_settings("general");
        settings.CLOUD_BASE_URL = cloud.base_url();
        settings.UPLOADS_DIR = scratch.path() / "uploads";
        irvo::core::install_settings(settings);
        irvo::storage::init_db();
        user = irvo::storage::ensure_local_user_id();
        irvo::storage::upsert_local_settings(user, std::string("sk-bench"));

        irvo::storage::register_conversation_routes(app, irvo::projects::message_attachment_saver());
        irvo::chat::register_chat_routes(app);
    }

    // True when the environment names the database to use (the benchmark's script starts one and
    // exports IRVO_DB_*); otherwise tells on stderr to run the benchmark `name` through its script.
    static bool database_given(const std::string& name) {
        if (std::getenv("IRVO_DB_HOST") != nullptr) return true;
        std::fprintf(stderr, "%s: run it through bench/%s.sh (it needs a database)\n", name.c_str(), name.c_str());
        return false;
    }

    // Six earlier messages of the user's, in their vector memory, for a turn's recall searches to
    // find.
    void remember_earlier_messages() {
        const ConversationId earlier = storage::create_conversation(user, std::string("earlier"));
        for (int i = 0; i < 6; ++i) {
            const std::string text = "The quarterly figures of region " + std::to_string(i) +
                                     " were discussed at length; " + sample_text(600, 100 + i);
            const MessageId id = storage::insert_message(user, earlier, "user", text);
            memory::insert_vector_memory_for_message(storage::ConversationWatch(user, earlier), id, text, "user");
        }
    }

    ~ChatBenchBackEnd() {
        try {
            pqxx::connection maintenance(irvo::storage::connection_string("postgres"));
            pqxx::nontransaction(maintenance)
                .exec("DROP DATABASE IF EXISTS " + maintenance.quote_name(database) + " WITH (FORCE)");
        } catch (const std::exception&) {
        }
    }

    ChatBenchBackEnd(const ChatBenchBackEnd&) = delete;
    ChatBenchBackEnd& operator=(const ChatBenchBackEnd&) = delete;

    irvo::test::TempFolder scratch;
    std::FILE* out;
    const std::string database;
    irvo::fakes::FakeCloud cloud;  // the benchmark adds its chat route
    irvo::UserId user;
    irvo::Application app;  // the benchmark adds its own routes and serves it
};

}  // namespace irvo::bench
