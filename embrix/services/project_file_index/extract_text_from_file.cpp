/*
 * Reads a file into cleaned text and a record, and reports a failure of the reading in the
 * record's "error", with empty text, instead of throwing it. The name, extension and time are
 * recorded first, so they are there after a failure too; the reader's own entries come later and
 * win where a key is the same. Text the reader has not cleaned is cleaned here, and the marker for
 * cut text is added last.
 */
#include <exception>

#include "common/text/iso_time.h"
#include "common/text/utf8_decode.h"
#include "embrix/services/pdf_text/pdf_text.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

std::pair<std::string, Json> extract_text_from_file(const std::filesystem::path& file_path, std::string_view file_bytes,
                                                    const FileTextOptions& options, FileText* read) {
    const std::string extension = file_extension(file_path.string());
    Json meta = Json::object();
    meta["filename"] = decode_utf8_replace(file_path.filename().string());
    meta["extension"] = decode_utf8_replace(extension);
    meta["extracted_at"] = iso_local_now();
    try {
        // A caller that keeps the reader's own text gets it uncleaned; otherwise a text read as
        // text is cleaned as it is decoded.
        FileTextOptions reading = options;
        reading.clean = read == nullptr;
        FileText raw = read_file_text(file_path, file_bytes, reading);
        // The copy has to be taken before the moves below, which empty the reader's record and
        // text.
        if (read != nullptr) {
            *read = raw;
        }
        for (auto& [key, value] : raw.meta.items()) {
            meta[key] = std::move(value);
        }
        std::string text = raw.cleaned ? std::move(raw.text) : sanitize_text(raw.text);
        if (raw.truncated) {
            meta["truncated"] = true;
            text += kTruncatedTextMarker;
        }
        return {std::move(text), std::move(meta)};
    } catch (const std::exception& error) {
        meta["error"] = sanitize_text(error.what());
    } catch (...) {
        meta["error"] = "the extraction failed";
    }
    return {"", std::move(meta)};
}

}  // namespace irvo::services
