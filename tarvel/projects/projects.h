#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/files.h"
#include "common/ids/ids.h"
#include "common/json/json.h"
#include "embrix/services/project_file_index/project_file_index.h"
#include "tarvel/storage/storage.h"

namespace irvo {
class Application;
struct UploadedFile;
}  // namespace irvo

namespace irvo::projects {

// The largest request body that may carry chat attachments as data URLs (the whole body is held
// in memory while it is read). The application's JSON body limit is set to this value; a larger
// body is refused with 413 before any handler runs.
inline constexpr std::uint64_t kAttachmentBodyLimitBytes = 100ULL * 1024 * 1024;

// A chat attachment's data, read once from its item ({"name", "data_url"}) and handed on to all
// that needs its bytes: the image test, the text (extract_text_from_attachments) and the store
// (persist_message_attachments_to_disk).
struct AttachmentData {
    std::string name;  // the item's "name" as sent; "" when absent, empty or another falsy value
    // The media type its stored record names: the type of a "data:<type>;base64" header when it
    // is one well-formed "type/subtype" (lower case), else "application/octet-stream".
    std::string media_type;
    // The bytes its data stands for (as read_data_url reads them: Base64 when the header is so
    // marked, else percent-encoded text).
    std::string bytes;
    // The image its bytes' signature shows (image_media_type); "" for bytes that are no image.
    std::string_view image_type;
};

// The data of attachment `item` (an object), the `position`-th (counted from 1) of its list.
// Throws HttpError 422 "Attachment <position> "<name>" cannot be read: <why>. Nothing of the
// message was stored." when its name is neither text nor empty, its data_url is absent or not
// text, holds no ",", has a "%" that two hexadecimal digits do not follow, or is marked Base64
// and its data is not Base64 (see read_data_url: mixing the standard and URL-safe alphabets
// included).
AttachmentData attachment_data(const Json& item, std::size_t position);

// Reads every item of a request's attachment list (a list of objects, as
// storage::message_attachments answers it) once with attachment_data, in order, before anything
// is stored: throws its 422 for the first that cannot be read.
std::vector<AttachmentData> read_attachment_data(const Json& attachments);

// Saves the attachments of one stored message, sent as data URLs, under
// UPLOADS_DIR/conversations/<conversation_id>/<message_id>/ and answers one record per saved file,
// in input order: {"name", "mime", "url", "size_bytes"}, `url` being
// "/uploads/conversations/<conversation_id>/<message_id>/<name>".
//
// `raw_attachments` is a list of {"name", "data_url"} objects; anything else, or an empty list,
// answers [] and creates nothing. Every item is read by attachment_data before anything is made:
// an item that is not an object is refused with std::invalid_argument, one that cannot be read
// with its HttpError 422. Then the list's data is saved as the overload below saves it.
Json persist_message_attachments_to_disk(ConversationId conversation_id, MessageId message_id,
                                         const Json& raw_attachments);

// Saves attachments already read (attachment_data), in order; none answers [] and creates
// nothing. The message folder is created first (with its parents), each folder relative to its
// parent and never through a symbolic link. Each file is named after its attachment's name, made
// safe ("attachment" when it has none); its record's "mime" is the data's media_type.
//
// A file that is already there is never replaced: the item is written under the first free name
// "<stem>_1<ext>", "<stem>_2<ext>", ... (each file is created exclusively), and the record names
// the file actually written. Finding free names costs time linear in the number of items.
//
// Throws when the folder cannot be created (a symbolic link in its path included) or a file cannot
// be written (a std::system_error naming the cause: ENOSPC for a full disk, EROFS, EACCES, ...);
// the files this call wrote are removed first, so a failed call leaves no file behind. Prints
// nothing.
Json persist_message_attachments_to_disk(ConversationId conversation_id, MessageId message_id,
                                         const std::vector<AttachmentData>& attachments);

// Removes the files that persist_message_attachments_to_disk wrote for message `message_id`
// (`saved`: the records it answered), then the message's folder unless something else lies in
// it: for a message whose transaction failed after its files were written. Follows no link;
// never throws.
void remove_message_attachments_from_disk(ConversationId conversation_id, MessageId message_id,
                                          const Json& saved) noexcept;

// Removes the files of a deleted conversation's messages (`messages`: the records on their rows)
// as remove_message_attachments_from_disk does each message's, then the conversation's folder
// unless something else lies in it (the uploads folder is shared by the packs). A file or folder
// that cannot be removed prints "WARN: failed to remove an attachment of deleted conversation
// <id>: <path below the uploads folder>: <why>". Follows no link; never throws.
void remove_conversation_attachments_from_disk(ConversationId conversation_id,
                                               const std::vector<storage::SavedAttachments>& messages) noexcept;

// The three, as the conversation routes keep a message's attachments.
storage::AttachmentSaver message_attachment_saver();

// The three, as a chat turn keeps its message's attachments: they were read once already, and `read`
// (the data of the list the saver is given, read_attachment_data) is saved in place of the
// list's data URLs. `read` must outlive the saver.
storage::AttachmentSaver message_attachment_saver(const std::vector<AttachmentData>& read);

// =============================================================================================
// Projects and their folders
//
// A project is a row of `projects` owned by the local user, with a folder under PROJECTS_ROOT:
// PROJECTS_ROOT/<id> in the general pack and PROJECTS_ROOT/<pack id>/<id> in every other pack
// (each pack's database numbers its own projects). A project folder holds `files`, `generated`,
// `index` and, after audio or video uploads, `media`. Archiving moves the folder where root_dir
// names it into the `archived` folder beside the project's usual place (archived/<id>, or
// archived/<id>_<UTC stamp %Y%m%d%H%M%S> when that is taken); restoring moves archived/<id> back
// when root_dir names it and the project's place is free; otherwise the folder stays where it is
// and root_dir keeps naming it. A folder is
// never moved onto an existing one, and folders below PROJECTS_ROOT are made and opened without
// following symbolic links. Where the folder went (root_dir) is stored in the transaction that
// archives or restores the project (a failure after the move puts the folder back), and an
// upload puts its copies into the folder that root_dir names (archived or not) while holding what
// that move holds (move_project_folder): every copy of a project's files lies in its one folder
// and moves with it.
//
// The route handlers act for the local user and fail by throwing HttpError. Each database step
// opens its own connection and commits what it writes. A project record is {"id", "name",
// "root_dir", "created_at", "updated_at"} (ISO 8601 timestamps without a zone).

// A project's folder is services::project_dir(project_id), the one project-folder rule.

// GET "/api/projects": {"ok": true, "projects": [...]} of the local user, archived ones only
// with `include_archived`, most recently updated first (then higher id first).
Json api_list_projects(bool include_archived);

// The body of POST "/api/projects" and PATCH "/api/projects/{project_id}".
struct ProjectNameRequest {
    std::string name;  // trimmed, not empty, at most 255 characters
};
// Reads it. A `name` that is empty after trimming (or absent or an empty value) answers 400
// "Project name required"; one that is not text, holds NUL or is longer than 255 characters
// answers 400 with the reason.
ProjectNameRequest read_project_name_request(const Json& body);

// POST "/api/projects": a project with the request's name, its folder with `files`, `generated`
// and `index`; answers {"ok": true, "project": {"id", "name", "root_dir"}}. Prints
// "[CREATE PROJECT] library = <folder of the back-end library>" and
// "[CREATE PROJECT] PROJECTS_ROOT = <path>". Folders that cannot be made keep no project: 500 "The
// projects folder could not be written: <why>. No project was created." (507 for a full disk).
Json api_create_project(const ProjectNameRequest& body);

// PATCH "/api/projects/{project_id}": renames an active project and sets updated_at;
// {"ok": true, "project": record}. 404 "Project not found" for a project that is missing,
// archived or not the local user's.
Json api_rename_project(std::int64_t project_id, const ProjectNameRequest& body);

// DELETE "/api/projects/{project_id}": archives an active project: its conversations lose their
// project, its folder (where root_dir names it) moves under the archive folder (root_dir follows
// when it moved), and archived_at and updated_at are set. {"ok": true}; 404 "Project not found";
// 500 "The projects folder could not be written: <why>. The project stays active." when the folder
// cannot be moved (507 for a full disk).
Json api_archive_project(std::int64_t project_id);

// POST "/api/projects/{project_id}/unarchive": makes an archived project active again, moving
// archived/<id> back to the project's own place when that place is free; otherwise, and for a
// stamped archive folder, the folder stays where it is and root_dir keeps naming it.
// {"ok": true}; 404 "Archived project not found"; 500 "The projects folder could not be written:
// <why>. The project stays archived." when the folder cannot be moved (507 for a full disk).
Json api_unarchive_project(std::int64_t project_id);

// =============================================================================================
// Project files
//
// Project files are rows of the launcher's project-file index; audio and video uploads are also
// kept in the project's `media` folder. Every route first checks that the project (archived or
// not) belongs to the local user: 404 "Project not found" before anything is read or written.

// The extensions of uploads that are also copied into the `media` folder.
inline constexpr const auto& video_audio_exts = services::kMediaFileExtensions;

// The largest project upload accepted (the upload is read into memory to be indexed); a larger
// one is refused with 413 before the handler runs, or by the handler when it is met there.
inline constexpr std::uint64_t kProjectUploadLimitBytes = 100ULL * 1024 * 1024;

// GET "/api/projects/{project_id}/files": {"ok": true, "files": [...]} ordered by path.
Json api_list_project_files(std::int64_t project_id);

// POST "/api/projects/{project_id}/files": indexes the upload under its safe file name
// (cleaned by safe_filename, common/files/safe_filename.cpp; numbered when taken by
// upload_file_name.cpp) ("/" + name); an audio or video upload is first written to
// <project folder>/media/<name>, the project folder being where root_dir names it (under archived/
// for an archived project), replacing a file of that name, and its record gets "stored_path".
// {"ok": true, "file": record}.
// 413 "Request body too large" for an upload over kProjectUploadLimitBytes; 500 "The projects
// folder could not be written: <why>. Nothing was stored." when the media copy cannot be written
// (507 for a full disk).
Json api_upload_project_file(std::int64_t project_id, const UploadedFile& file);

// GET "/api/projects/{project_id}/files/{file_id}": {"ok": true, "file": row with its text};
// 404 "File not found".
Json api_get_project_file(std::int64_t project_id, std::int64_t file_id);

// DELETE "/api/projects/{project_id}/files/{file_id}": removes the index row (a media copy stays)
// and an upload's registration in the knowledge store, after any upload of the same name under
// way has stored its own; {"ok": true, "deleted": file_id}; 404 "File not found".
Json api_delete_project_file(std::int64_t project_id, std::int64_t file_id);

// Registers GET "/api/projects", GET "/api/projects/{project_id}/files" and
// GET "/api/projects/{project_id}/files/{file_id}", in this order.
void register_project_get_routes(Application& app);

// Registers POST "/api/projects/{project_id}/unarchive", POST "/api/projects",
// DELETE "/api/projects/{project_id}", PATCH "/api/projects/{project_id}",
// POST "/api/projects/{project_id}/files" (multipart, file field "file") and
// DELETE "/api/projects/{project_id}/files/{file_id}", in this order.
void register_project_change_routes(Application& app);

// =============================================================================================
// Confinement under a project's files root
//
// Both raise HttpError. They wrap the confinement helpers of common/files.

// The project's files root: <project folder>/files when that is a folder (links followed), else
// the project folder. 404 "project not found: <project folder>" when the project folder is
// missing or not a folder.
std::filesystem::path _project_root_dir(std::int64_t project_id);

// `rel_path` confined under `root` (an existing folder): 400 "rel_path must be relative" for a
// path starting with "/"; 400 "invalid rel_path" for a ".." component, a NUL character or a loop
// of symbolic links; 403 "path escapes project root" when its real path (links resolved) lies
// outside the root's real path, compared by whole components. Empty and "." components are
// dropped; "" and "." name the root itself.
ConfinedPath _safe_resolve_under(const std::filesystem::path& root, std::string_view rel_path);

// =============================================================================================
// Text extraction from attachments
//
// PDFs go through services::extract_pdf_text with the back end's text-layer function
// (core::Settings::pdf_extract_text), 36 OCR pages, 200 dpi and a minimum quality of 0.6; while
// there is no text-layer function they are read as plain text. Files are read up to
// services::kMaxExtractedTextBytes.

// What a chat attachment ({"name", "data_url"}) holds is decided by its data alone, never by its
// name or the media type its data URL claims: it is an image when its data URL reads
// (read_data_url) to bytes that begin as a PNG, JPEG, GIF or WebP image does, the kinds the
// cloud's models see. An image is sent to the model as an image and is not read as text; every
// other attachment is read as text or named in a note (extract_text_from_attachments). The
// intake reads each attachment once (attachment_data, whose image_type tells), and the turn's
// images sent to the cloud are read through attachment_image.

// How many bytes of a file tell its image signature.
inline constexpr std::size_t kImageSignatureBytes = 12;

// The media type of image bytes by their signature: "image/png", "image/jpeg", "image/gif" or
// "image/webp"; "" for any other bytes.
std::string_view image_media_type(std::string_view bytes);

// An attachment's image as the cloud is sent it.
struct AttachmentImage {
    std::string media_type;  // by the bytes' signature
    std::string base64;      // the bytes in standard, padded Base64
    // "data:<media_type>;base64,<base64>"
    std::string data_url() const;
};

// The image an attachment holds, or nothing for one that holds none (not an object, no text
// data URL, one read_data_url cannot read, or bytes without an image signature).
std::optional<AttachmentImage> attachment_image(const Json& item);

// The text of a chat message's non-image attachments, read once (attachment_data), as one block
// of reference text: per attachment, "\n\n--- Attachment: <name> ---\n<text>", in input order, at
// most `max_chars` characters. Every attachment read says what became of it: one without bytes,
// or whose reader finds no text (an empty DOCX), gets the note "[The attachment <name> is empty:
// it holds no text.]" and one its reader cannot read (a damaged DOCX, XLSX or PDF) "[The
// attachment <name> could not be read: it is damaged or is not the kind of file its name
// says.]", printing "[ATTACHMENT EXTRACT] failed: <name> <error>". Blocks past the budget are
// cut, and the cut text ends in services::truncated_text_marker naming the limit ("limit of
// <max_chars> characters for attachments") followed by "\n[Attachments left out, past the
// limit: <names>]" naming, in order, the attachments whose header line the cut would not keep
// whole (their blocks go whole) and those after the cut one, which are not read. The note lists
// whole names only, as many as fit in half of the room the marker leaves, and counts the rest
// ("<names> and <n> more]", or "<n> attachments]" ("1 attachment]") when no name fits; nothing when not even the
// count fits). A PDF goes through the PDF text service, and one
// whose text layer holds no text that OCR could replace (a scan) gives the note
// "[<services::kPdfNoTextNote>]"; DOCX, XLSX, XLS and CSV go through the readers of the
// project-file index; other bytes that read as text as UTF-8; anything else (archives, media,
// pictures of other kinds) gives a one-line note naming its size instead of its bytes. Images
// (those whose image_type is not empty) are skipped, and an attachment without a name is named
// "attachment". A PDF prints "[PDF INGEST] attachment <name> <record>". Never fails for the
// content.
inline constexpr std::int64_t kAttachmentTextChars = 20000;
std::string extract_text_from_attachments(const std::vector<AttachmentData>& attachments,
                                          std::int64_t max_chars = kAttachmentTextChars,
                                          std::optional<std::string_view> mode_tag = "fast");

}  // namespace irvo::projects
