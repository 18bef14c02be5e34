#pragma once

// Chat file, document and image tools: the executors of the chat-file tools and of the
// project-file and video tools, the template-fill test route and the image-generation and
// vision relays.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/http/application.h"
#include "common/ids/ids.h"
#include "common/json/json.h"
#include "embrix/services/documents/documents.h"

namespace irvo::filetools {

// Fills the template through the document service (services::fill_template_document) and
// answers the path of the written DOCX. Failures of the service pass on.
std::filesystem::path fill_docx_template(const std::string& template_name, const docx::Replacements& replacements,
                                         const std::optional<std::string>& output_basename = std::nullopt);

// POST /api/templates/fill_test with a validated FillTemplateRequest: {"ok": true,
// "output_path"}. Throws RequestValidationError (422) for a replacement value that is not text,
// HttpError 400 for a template name or a non-empty output base name that is not a plain file
// name (nothing is read or written then); the service's failures pass on (answered 500).
Json fill_template_test(const Json& body);

// Registers POST /api/templates/fill_test.
void register_template_routes(Application& app);

// POST /api/images/generate: asks the cloud for `n` (1 to 10) images from `prompt`, saves those it
// answers in Base64 under PICTURES_DIR/images (and a copy in PICTURES_DIR), and answers {"ok":
// true, "model", "n", "urls"}: the local "/pictures/images/..." URLs, or the cloud's own `urls`
// when it sent no images. Only bytes that are a JPEG, PNG, GIF or WebP picture are saved, each in
// a new file. HttpError 400 "Image generation is not available in Code Pack", 400 "prompt is
// required", 502 "Cloud image request failed: <message>", 502 "Failed to save generated images
// locally" (images answered, none saved), or the cloud's own status with its answer as detail.
Json images_generate(const Json& body);

// POST /api/vision/rewrite_prompt: sends `user_text` and `images` to the cloud's prompt rewrite and
// answers the cloud's JSON answer ({} for an empty one). HttpError 400 "user_text is required",
// 400 "images[] is required", 502 "Cloud vision request failed: <message>", or the cloud's own
// status with its answer as detail.
Json vision_rewrite_prompt(const Json& body);

// Registers POST /api/vision/rewrite_prompt, then POST /api/images/generate.
void register_image_routes(Application& app);

// The project-file and video tools a project chat's model may call: list, read, search and
// write the project's files and the video tools. Never throws: a missing required argument gives
// the tool's fixed "... is required" text, an unknown name "unknown_tool: <name>", a path outside
// the project's folder (or an output that is a symbolic link) a refusal naming the parameter, and
// any other failure, a value of the wrong kind included, its debugging text "Kind('message')".
// Every value is checked and every path confined before a program runs.
Json _run_project_file_tool(const std::string& tool_name, UserId user_id, ProjectId project_id, const Json& arguments);

// The chat-file tools a chat's model may call: write a document for the user (write_chat_file)
// into GENERATED_DOCS_DIR as "chat_<conversation id>_<safe name>", whole or not at all, and list
// the documents of the conversation (list_chat_files). Never throws: failures are
// {"ok": false, "error": text}, an unknown name "unknown_tool: <name>".
Json _run_chat_file_tool(const std::string& tool_name, std::int64_t conversation_id, const Json& arguments);

}  // namespace irvo::filetools
