/*
 * Turns a workspace row into the JSON object that answers carry, and checks the title that a
 * create or rename body brings in. A title that fails a check is refused with HttpError 400.
 */
#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/db/db_scope.h"
#include "common/db/iso_timestamp.h"
#include "common/http/http_error.h"
#include "common/text/code_points.h"

namespace irvo::workspaces {
namespace {

// Characters the `title` column holds.
constexpr std::size_t kMaxTitleChars = 255;

Json timestamp(const pqxx::field& field) {
    const std::optional<std::string> text = iso_timestamp(field);
    return text ? Json(*text) : Json();
}

}  // namespace

Json workspace_record(const pqxx::row& row) {
    Json record{{"id", row["id"].as<std::int64_t>()},
                {"title", row["title"].as<std::string>()},
                {"root_path", row["root_path"].as<std::string>()},
                {"created_at", timestamp(row["created_at"])},
                {"updated_at", timestamp(row["updated_at"])}};
    // A query may leave archived_at out, and asking the row for a missing column by name throws,
    // so the names are scanned instead.
    for (const auto& field : row) {
        if (std::string_view(field.name()) == "archived_at") record["archived_at"] = timestamp(field);
    }
    return record;
}

std::string workspace_title(const Json& payload) {
    std::string title = payload_text(payload, {"title"});
    if (title.empty()) throw HttpError(400, "title is required");
    refuse_nul_argument(title, "title");
    // Counts code points, not bytes: 255 two-byte letters take 510 bytes and still pass.
    if (cp_length(title) > kMaxTitleChars) {
        throw HttpError(400, "title must be at most " + std::to_string(kMaxTitleChars) + " characters");
    }
    return title;
}

}  // namespace irvo::workspaces
