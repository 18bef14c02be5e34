/*
 * Builds the message list of a "general" turn in place and swaps image parts into it just before
 * the model call. assemble_general_messages works on turn.messages in a fixed order: system
 * prompt, skills, image parts, tool instructions, mail text. The tool instructions come from one
 * of two texts, chosen by whether the turn has a project, and add_to_system folds them into the
 * leading system message. Image parts wait in turn.mm_parts until apply_mm_parts_if_needed moves
 * them into the last user message, which must happen after the mail text has been appended there.
 */
#include <exception>
#include <filesystem>
#include <optional>
#include <set>

#include "tarvel/core/core.h"
#include "tarvel/messaging/messaging.h"
#include "tarvel/projects/projects.h"
#include "tarvel/storage/storage.h"
#include "tarvel/turn/turn_internal.h"
#include "common/db/db_scope.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/white_space.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::turn {
namespace {

// Opens a system message of its own that holds turn.user_skills; the text after it starts on a
// fresh paragraph because the heading ends in a blank line.
constexpr std::string_view kSkillsHeading = "## ACTIVE SKILLS \u2014 FOLLOW THESE INSTRUCTIONS PRECISELY:\n\n";

// File types of the project that the video tools work on.
const std::set<std::string, std::less<>> kVideoAudioExts = {"mp4", "mov", "avi", "mkv", "webm",
                                                            "mp3", "wav", "aac", "m4a", "flac"};

// The chat-file and shell tool instructions of a "general" chat without a project.
constexpr std::string_view kChatFilesContext =
    "## CHAT FILE TOOLS\n"
    "You can create documents for the user to download. You have these tools:\n"
    "- write_chat_file: Create a document (DOCX, PDF, TXT, MD) for the user\n"
    "- list_chat_files: List files you've already created in this conversation\n"
    "\n"
    "To create a file:\n"
    R"({"tool_name": "write_chat_file", "parameters": {"filename": "report.docx", "content": "Full document content..."}})"
    "\n\n"
    "To list created files:\n"
    R"({"tool_name": "list_chat_files", "parameters": {}})"
    "\n\n"
    "**CRITICAL RULES:**\n"
    "- When user asks to CREATE/WRITE/MAKE/GENERATE a document, report, letter, PDF, etc: call write_chat_file "
    "immediately\n"
    "- Output ONLY the JSON tool call when creating files, no explanation before or after\n"
    "- ALWAYS use markdown headings in content: # for title, ## for sections, ### for subsections - these get "
    "styled in the final document\n"
    "- Include the FULL content in the tool call - don't summarize or truncate\n"
    "- Never just show the content in chat - actually call the tool to create the file!\n"
    "\n"
    "## SHELL EXECUTION\n"
    "You can run shell commands directly on the user's machine using run_shell_command.\n"
    "Use it for: weather, system info, ffmpeg, file operations, running scripts, anything CLI.\n"
    "\n"
    "To run a command:\n"
    R"({"tool_name": "run_shell_command", "parameters": {"command": "curl -s 'wttr.in/London?format=3'", "description": "Get current weather"}})"
    "\n\n"
    "Rules:\n"
    "- NEVER tell the user to open a terminal \u2014 you run it yourself\n"
    "- Always use absolute paths for file operations\n"
    "- Report results naturally after execution\n"
    "\n"
    "## CRITICAL KEYCHAIN RULE\n"
    "- If the user asks for a secret/key/token/password: output ONLY the JSON tool call immediately, no other "
    "text:\n"
    R"({"tool_name": "run_shell_command", "parameters": {"command": "security find-generic-password -a \"irvo\" -s \"NAME\" -w", "description": "Retrieve secret"}})"
    "\n"
    "- If the user wants to save a secret: output ONLY the JSON tool call to store it. Never confirm without "
    "running first.\n"
    "- NEVER ask the user where things are stored \u2014 always attempt retrieval first.";

// The project-file and video tool instructions of a "general" chat with a project.
std::string project_files_context(const std::string& file_list, std::int64_t project_id) {
    // Formatted once and spliced into the three example calls, so the model can copy a call with
    // the right project: for project 7 each reads "project_id": 7. The file list is inserted as
    // given, so it may also hold the error text that add_project_context puts there when loading
    // fails.
    const std::string id = std::to_string(project_id);
    return "## PROJECT FILES\n"
           "The user has uploaded files to this project. Use the read_project_file tool to read their contents when "
           "needed.\n"
           "\n"
           "Available files:\n" +
           file_list +
           "\n"
           "\n"
           "## PROJECT FILE TOOLS\n"
           "You have these tools available:\n"
           "- list_project_files: List all files in the project\n"
           "- read_project_file: Read the content of a file by its ID\n"
           "- search_project_files: Search for text across all project files\n"
           "- write_project_file: Create OR OVERWRITE a document (DOCX, PDF, TXT, MD)\n"
           "\n"
           "## VIDEO EDITING TOOLS\n"
           "For video files (use the [path=...] shown in file list):\n"
           "- stitch_videos: Combine multiple videos into one\n"
           "- trim_video: Cut a video to specific start/end times\n"
           "- add_audio: Add background music or voiceover\n"
           "- change_speed: Speed up or slow down video\n"
           "- resize_video: Change resolution (presets: 720p, 1080p, 4k, tiktok, youtube, instagram)\n"
           "- add_text_overlay: Add text/titles to video\n"
           "- apply_filter: Apply effects (blur, grayscale, sepia, vintage, vignette)\n"
           "- extract_audio: Extract audio as mp3/wav\n"
           "- create_gif: Create GIF from video segment\n"
           "\n"
           "Video tool examples:\n"
           R"({"tool_name": "stitch_videos", "parameters": {"video_paths": ["/path/to/1.mp4", "/path/to/2.mp4"], "output_path": "/path/to/output.mp4", "transition": "crossfade"}})"
           "\n"
           R"({"tool_name": "trim_video", "parameters": {"input_path": "/path/in.mp4", "output_path": "/path/out.mp4", "start_time": 5, "end_time": 30}})"
           "\n"
           "\n"
           "To read a file:\n"
           R"({"tool_name": "read_project_file", "parameters": {"project_id": )" +
           id +
           R"(, "file_id": <id>}})"
           "\n"
           "\n"
           "To create a NEW file:\n"
           R"({"tool_name": "write_project_file", "parameters": {"project_id": )" +
           id +
           R"(, "filename": "report.docx", "content": "Full document content..."}})"
           "\n"
           "\n"
           "To EDIT an existing file:\n"
           "1. Read the file first to get current content\n"
           "2. Write back with the SAME filename - include ALL content (modified + unchanged)\n" +
           R"({"tool_name": "write_project_file", "parameters": {"project_id": )" + id +
           R"(, "filename": "report.docx", "content": "Full updated document content..."}})"
           "\n"
           "\n"
           "**CRITICAL RULES:**\n"
           "- When user asks to CREATE/WRITE/MAKE a document: call write_project_file immediately\n"
           "- When user asks to EDIT/UPDATE/CHANGE a file: read it first, then write the FULL updated content back\n"
           "- Using the same filename OVERWRITES the existing file\n"
           "- Output ONLY the JSON tool call, no explanation before or after\n"
           "- Never just show content - actually call the tool!";
}

// The object test comes first, so a string or null entry in the list counts as no system message,
// and the key is read only once it is known to exist.
bool is_system_record(const Json& message) {
    return message.is_object() && message.contains("role") && message["role"] == "system";
}

// One line of the project's file listing.
std::string format_file(const Json& file) {
    // A 900-character notes.txt with id 3 gives "  - notes.txt (txt, 900 chars) [id=3]". The
    // filename, file_type and id keys are required: at() throws when one is missing, and the
    // caller then replaces the whole listing with an error text. A missing chars key only shows as
    // 0.
    std::string line = "  - " + one_line(py_str(file.at("filename"))) + " (" + py_str(file.at("file_type")) + ", " +
                       (file.contains("chars") ? py_str(file["chars"]) : std::string("0")) +
                       " chars) [id=" + py_str(file.at("id")) + "]";
    // The path is shown only for entries that carry one. The video tool instructions tell the
    // model to take its paths from this [path=...] mark, so its form must match the wording in
    // project_files_context.
    if (!json_is_empty(file, "stored_path")) {
        line += " [path=" + py_str(file["stored_path"]) + "]";
    }
    return line;
}

// The media file of a project file that the video tools would work on, when it is on disk. Only
// a plain file name is looked up, inside the project's media folder.
std::optional<std::string> media_path(std::int64_t project_id, const Json& file) {
    // No value means that the entry is listed without a path; it is not dropped from the listing.
    if (!file.contains("filename") || !file["filename"].is_string()) return std::nullopt;
    const std::string filename = file["filename"].get<std::string>();
    // A slash or a dot name would lead out of the media folder, and a NUL would end the path early
    // once it reaches the operating system. Names such as "clip..mp4" still pass, since only the
    // exact names "." and ".." are refused.
    if (filename.empty() || filename == "." || filename == ".." || filename.find('/') != std::string::npos ||
        filename.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // For project 12 and clip.mp4 this is PROJECTS_ROOT/12/media/clip.mp4.
    const std::filesystem::path path = core::settings().PROJECTS_ROOT / std::to_string(project_id) / "media" / filename;
    // With the error code overload a folder that cannot be examined counts as a missing file. The
    // throwing overload would end the loop in add_project_context and lose the listing of the
    // other files too.
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    return path.string();
}

// Appends `context` to the first message when it is a system message, else puts a system
// message holding it in front.
void add_to_system(Json& messages, const std::string& context) {
    if (!messages.empty() && is_system_record(messages[0])) {
        // The old content and the new context become one string with a blank line between them, so
        // repeated calls stack their texts in call order within a single system message.
        messages[0]["content"] = content_text(messages[0], "content") + "\n\n" + context;
    } else {
        // Inserting shifts the whole array, so references and iterators to its elements taken
        // before the call must not be used afterwards.
        messages.insert(messages.begin(), Json{{"role", "system"}, {"content", context}});
    }
}

// Works in two stages: a cheap count decides whether there is anything to teach, then the listing
// is loaded and formatted. Both stages catch their own failures, so a database error costs the
// turn its file context but does not end it.
void add_project_context(TurnState& turn, std::int64_t project_id) {
    log_line("[GENERAL PACK] Entering project tool loop, project_id=" + std::to_string(project_id));
    bool project_has_files = false;
    try {
        storage::DbScope scope = storage::db();
        // Counts only rows of this project that belong to the turn's user; a project whose files
        // are all indexed under another user counts as empty.
        const pqxx::result rows =
            scope.exec("SELECT COUNT(*) as n FROM project_file_index WHERE project_id = $1 AND user_id = $2",
                       project_id, turn.ctx.user_id);
        const std::int64_t n = rows.empty() ? 0 : rows[0]["n"].as<std::int64_t>();
        project_has_files = n > 0;
        log_line("[GENERAL PACK] Project has " + std::to_string(n) + " files");
    } catch (const std::exception& failure) {
        // The flag stays false here, so a failed count is handled like a project without files.
        log_line("[GENERAL PACK] File count check failed: " + error_text(failure));
    }
    // Without files neither the project tools nor the chat-file tools are taught, because the
    // caller has already chosen the project branch.
    if (!project_has_files) return;

    Json files = Json::array();
    std::string file_list;
    try {
        files = services::list_project_files(storage::db, turn.ctx.user_id, ProjectId{project_id});
        // Taken by reference: the stored_path set below has to land in the entry that format_file
        // reads in the second loop.
        for (Json& file : files) {
            // The type is compared in lower case and without a dot, so "MP4" matches and ".mp4"
            // does not. Other types, and entries without a text type, skip the disk lookup and
            // keep whatever stored_path they came with.
            if (!file.contains("file_type") || !file["file_type"].is_string() ||
                !kVideoAudioExts.contains(to_lower(file["file_type"].get<std::string>()))) {
                continue;
            }
            if (std::optional<std::string> path = media_path(project_id, file)) {
                file["stored_path"] = *path;
            }
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (i > 0) file_list += "\n";
            file_list += format_file(files[i]);
        }
    } catch (const std::exception& failure) {
        // Discards any lines already built, so the model sees either the full listing or the
        // error, not a part of the list. The instructions are still added, and the emptied array
        // makes the log below report 0 files.
        file_list = "Error loading files: " + error_text(failure);
        files = Json::array();
    }
    add_to_system(turn.messages, project_files_context(file_list, project_id));
    log_line("[GENERAL PACK] Injected project files context (" + std::to_string(files.size()) + " files)");
}

}  // namespace

// Expects turn.ctx and turn.system_prompt to be filled in. It changes the turn only and sends
// nothing to the client.
void assemble_general_messages(TurnState& turn) {
    // turn.messages holds the context's prepared list (run_turn took it over).
    if (!turn.messages.is_array()) turn.messages = Json::array();
    turn.generated_files = Json::array();
    // An alias, not a copy: add_project_context changes the same list through turn.messages.
    Json& messages = turn.messages;

    // The skills are nested in this branch, so a turn with an empty system prompt gets no skills
    // message either.
    if (!turn.system_prompt.empty()) {
        if (!messages.empty() && is_system_record(messages[0])) {
            // The turn's prompt goes ahead of what the context prepared: "A" and "B" become
            // "A\n\nB". The outer trim removes the blank line left over when one of the two is
            // empty.
            messages[0]["content"] =
                trim(trim(turn.system_prompt) + "\n\n" + trim(content_text(messages[0], "content")));
        } else {
            messages.insert(messages.begin(), Json{{"role", "system"}, {"content", turn.system_prompt}});
        }
        if (!turn.user_skills.empty()) {
            // Puts the skills directly ahead of the last message, close to the question: [system,
            // user, assistant, user] becomes [system, user, assistant, skills, user]. The leading
            // system message stays at index 0, where add_to_system looks for it.
            const auto at = messages.empty() ? messages.begin() : messages.end() - 1;
            messages.insert(at, Json{{"role", "system"}, {"content", std::string(kSkillsHeading) + turn.user_skills}});
        }
    }

    if (!messages.empty() && is_system_record(messages[0])) {
        // Counts code points, not bytes, and runs before the tool instructions are added, so the
        // logged size leaves them out. Content that is not a string is logged as 0.
        const std::size_t chars = messages[0].contains("content") && messages[0]["content"].is_string()
                                      ? cp_length(messages[0]["content"].get_ref<const std::string&>())
                                      : 0;
        log_line("[FINAL SYSTEM MSG] " + std::to_string(chars) + " chars");
    }

    turn.has_image = false;
    // The parts replace the user's message only when it carries an image: the text part (a copy of
    // the message) is made only then.
    turn.mm_parts = Json::array();
    for (const Json& item : turn.ctx.raw_attachments) {
        // What holds no image was read as text with the message.
        if (const std::optional<projects::AttachmentImage> image = projects::attachment_image(item)) {
            turn.has_image = true;
            turn.mm_parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", image->data_url()}}}});
        }
    }
    if (turn.has_image) {
        // The text part must sit at index 0, because apply_mm_parts_if_needed overwrites
        // mm_parts[0] with the full text of the user message. Image parts follow in attachment
        // order.
        turn.mm_parts.insert(turn.mm_parts.begin(), Json{{"type", "text"}, {"text", turn.ctx.message_text}});
    }

    // The tools' instructions teach tools that work on the user's files: a turn that may not run
    // them is not taught them (nor shown the project's file list).
    if (active_pack() == "general" && messaging::turn_permissions(turn.ctx.origin).file_tools) {
        // A project id of 0 is treated like no project and leads to the chat-file instructions.
        const std::optional<std::int64_t> project = turn.ctx.project_id;
        if (project && *project != 0) {
            add_project_context(turn, *project);
        } else {
            add_to_system(messages, std::string(kChatFilesContext));
            log_line("[GENERAL PACK] Injected chat file tools context (no project)");
        }
    }

    // A non-empty email_ctx has a second effect later: call_general_cloud turns web search off for
    // the turn.
    if (turn.ctx.inbox_context) turn.email_ctx = messaging::maybe_inject_email_context(turn.ctx.message_text);
    if (!turn.email_ctx.empty()) {
        // Searches from the end so that the mail joins the newest user message and not an earlier
        // one from the history. If the list has no user message, the text is added nowhere.
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            if (it->is_object() && it->contains("role") && (*it)["role"] == "user") {
                (*it)["content"] = content_text(*it, "content") + turn.email_ctx;
                break;
            }
        }
    }
}

// Returns the same list it was given, changed in place. Call it once for each set of parts: the
// parts are moved out and mm_parts is left empty while has_image stays true, so a second call
// would replace the user content with an empty array.
Json& apply_mm_parts_if_needed(TurnState& turn, Json& msgs) {
    if (!turn.has_image || msgs.empty()) return msgs;
    for (auto it = msgs.rbegin(); it != msgs.rend(); ++it) {
        if (it->is_object() && it->contains("role") && (*it)["role"] == "user") {
            // The text part carries all that the message held (the text of the other attachments,
            // evidence, mail), not the user's words alone.
            const auto content = it->find("content");
            // Empty or non-text content leaves the text part as it was built, holding
            // ctx.message_text. Otherwise the string can be moved out, since the whole message is
            // overwritten right after.
            if (content != it->end() && content->is_string() && !content->get_ref<const std::string&>().empty()) {
                turn.mm_parts[0]["text"] = std::move(*content);
            }
            // The parts move into the message: their images are held once.
            *it = Json{{"role", "user"}, {"content", std::move(turn.mm_parts)}};
            // Puts the moved-from value back into a known state, an empty array.
            turn.mm_parts = Json::array();
            break;
        }
    }
    return msgs;
}

}  // namespace irvo::turn
