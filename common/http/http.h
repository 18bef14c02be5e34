#pragma once

// The HTTP server layer: an application of routes, WebSocket routes, static mounts and a
// cross-origin policy, served over POCO Net on one loopback address.
//
//   irvo::Application app;
//   app.add_route("GET", "/api/conversations/{cid}/messages", {irvo::path_param("cid", irvo::ParamType::integer)},
//                 [](irvo::Request& request) -> irvo::Response { return list_messages(request.int_param("cid")); });
//   irvo::serve_application(app, "127.0.0.1", 8001);
//
// Handlers run on the server's worker threads. A handler reports a failure by throwing HttpError;
// inputs that do not fit their declaration are refused with 422 before it runs; any other failure
// answers 500 and the server goes on.

#include "common/http/application.h"
#include "common/http/body_model.h"
#include "common/http/body_text.h"
#include "common/http/content_type.h"
#include "common/http/cors.h"
#include "common/http/event_stream.h"
#include "common/http/http_error.h"
#include "common/http/open_file_limit.h"
#include "common/http/param.h"
#include "common/http/request.h"
#include "common/http/response.h"
#include "common/http/router.h"
#include "common/http/server.h"
#include "common/http/static_mount.h"
#include "common/http/stream.h"
#include "common/http/websocket.h"
