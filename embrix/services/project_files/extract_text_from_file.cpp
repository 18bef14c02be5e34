/*
 * Turns a file into cleaned text and a metadata object, choosing the reader by extension. The
 * reader's raw result is merged over the common keys, its text is sanitized, and a cut text gets a
 * closing marker. Reader failures become an "error" entry with empty text.
 */
#include <algorithm>
#include <array>
#include <exception>

#include "common/text/text.h"
#include "embrix/services/project_files/extractors.h"
#include "embrix/services/services.h"

namespace irvo::services {
namespace {

constexpr std::array<std::string_view, 6> kTextExtensions = {".txt", ".md", ".markdown", ".json", ".xml", ".html"};

// Compares exact lower-case extensions with their dot. Media is settled first, so its bytes do not
// fall through to the plain-text reader at the end, which takes whatever no earlier branch
// claimed.
RawText extract_by_extension(const std::string& extension, const std::filesystem::path& path, std::string_view bytes) {
    if (is_media_extension(extension)) {
        RawText media;
        media.meta["type"] = "media";
        media.meta["chars"] = 0;
        media.meta["note"] = MEDIA_NOTE;
        return media;
    }
    if (extension == ".pdf") {
        return extract_pdf(path, bytes);
    }
    if (extension == ".docx") {
        return extract_docx(path, bytes);
    }
    if (extension == ".xlsx" || extension == ".xls") {
        return extract_workbook(path, bytes);
    }
    if (extension == ".csv") {
        return extract_csv(path, bytes);
    }
    RawText raw = extract_plain_text(path, bytes);
    if (std::find(kTextExtensions.begin(), kTextExtensions.end(), extension) == kTextExtensions.end()) {
        raw.meta["warning"] = "Unknown extension " + decode_utf8_replace(extension) + ", treated as text";
    }
    return raw;
}

}  // namespace

std::pair<std::string, Json> extract_text_from_file(const std::filesystem::path& file_path, std::string_view file_bytes) {
    const std::string extension = file_extension(file_path.string());
    // Filled before the try block, so a failed extraction still reports the file's name, extension
    // and time.
    Json meta = Json::object();
    meta["filename"] = decode_utf8_replace(file_path.filename().string());
    meta["extension"] = decode_utf8_replace(extension);
    meta["extracted_at"] = iso_local_now();
    try {
        RawText raw = extract_by_extension(extension, file_path, file_bytes);
        // A reader's key replaces a common key of the same name.
        for (auto& [key, value] : raw.meta.items()) {
            meta[key] = std::move(value);
        }
        std::string text = sanitize_text(raw.text);
        if (raw.truncated) {
            meta["truncated"] = true;
            // Added after the cleaning and on top of the reader's limit, so the final text can be
            // longer than that limit by the marker's length.
            text += TRUNCATED_TEXT_MARKER;
        }
        return {std::move(text), std::move(meta)};
    } catch (const std::exception& error) {
        meta["error"] = sanitize_text(error.what());
    } catch (...) {
        // Reached by exceptions not derived from std::exception, which carry no what() to report.
        meta["error"] = "the extraction failed";
    }
    return {"", std::move(meta)};
}

}  // namespace irvo::services
