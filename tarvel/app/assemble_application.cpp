#include "tarvel/chat/chat.h"
#include "tarvel/app/app.h"
#include "tarvel/core/core.h"
#include "tarvel/filetools/filetools.h"
#include "tarvel/knowledge/knowledge.h"
#include "tarvel/messaging/messaging.h"
#include "tarvel/projects/projects.h"
#include "tarvel/routing/routing.h"
#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces.h"
#include "common/http/param.h"
#include "common/http/request.h"
#include "embrix/routes/routes.h"

namespace irvo::app {
namespace {

// Run by the server once, before the first request. Unguarded: a failure ends the start-up and
// no relay thread is started.
void startup() {
    storage::ensure_databases_exist();
    storage::init_db();
}

}  // namespace

void assemble_application(Application& app, const FrontendFolders& frontend) {
    const core::Settings& config = core::settings();

    // The document routes come before every other route and mount.
    routes::register_docs_routes(app);

    // Files that clients stored or the system wrote: pages and scripts among them are sent as
    // downloads, never rendered on this origin.
    const MountOptions stored_files{false, true};
    app.add_mount("/static", config.GENERATED_DOCS_DIR, "static", stored_files);
    app.add_mount("/uploads", config.UPLOADS_DIR, "uploads", stored_files);
    app.add_mount("/pictures", config.PICTURES_DIR, "pictures", stored_files);

    messaging::register_gmail_send_route(app);
    messaging::register_slack_pair_route(app);
    messaging::register_briefing_test_route(app);
    // (The briefing thread starts here while the back end loads: see load_backend.)
    messaging::register_telegram_pair_route(app);
    app.add_route("GET", "/api/skills/categories", {},
                  [](Request&) -> Response { return core::get_skills_categories(); });
    messaging::register_gmail_connect_route(app);

    app.add_startup_step(startup);
    // Request bodies are held in memory; chat and message bodies carry their attachments inline.
    // Uploads are spooled to disk; the one upload route takes project files up to their limit.
    app.set_body_limits(BodyLimits{projects::kAttachmentBodyLimitBytes, projects::kProjectUploadLimitBytes});
    app.set_cors(core::cors_policy_from_environment());
    app.set_failure_answer(storage::database_failure_answer);

    app.add_route("POST", "/api/pack/switch", {json_body_param()},
                  [](Request& request) -> Response { return core::switch_pack(request.body()); });
    filetools::register_image_routes(app);
    workspaces::register_workspace_routes(app);
    projects::register_project_get_routes(app);
    app.add_route(
        "GET", "/api/pack/meta", {query_param("pack_id", ParamType::text, nullptr)}, [](Request& request) -> Response {
            const Json& pack_id = request.param("pack_id");
            return core::pack_meta(pack_id.is_null() ? std::nullopt
                                                     : std::optional<std::string>(pack_id.get<std::string>()));
        });
    storage::register_auth_routes(app);
    projects::register_project_change_routes(app);
    filetools::register_template_routes(app);
    storage::register_conversation_routes(app, projects::message_attachment_saver());
    routing::register_project_file_api_routes(app);
    // The front-end socket and the chat route come last among the API routes.
    chat::register_chat_routes(app);

    const std::optional<std::filesystem::path> served_frontend = register_frontend(app, frontend);

    // Once the server listens: the ready lines, then the background ingestion of uploads (files
    // that wait for it are taken up here), then the relay, whose lines follow them, and last the
    // indexes that the start-up left to build beside the serving server. A server that cannot
    // listen starts none of them.
    app.add_serving_step([served_frontend, possible_dirs = frontend.possible_dirs](int port) {
        announce_ready(port, served_frontend, possible_dirs);
        knowledge::project_file_ingestion().start();
        messaging::_start_ws_relay();
        storage::build_deferred_indexes();
    });
}

}  // namespace irvo::app
