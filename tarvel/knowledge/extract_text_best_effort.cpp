#include <array>
#include <exception>
#include <optional>
#include <utility>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/text/clean_text_basic.h"
#include "embrix/services/pdf_text/pdf_text.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::knowledge {
namespace {

// The endings whose text is recorded as read as text ("text"); other files read as text are
// recorded as "fallback_text".
constexpr std::array<std::string_view, 11> kTextEndings = {".txt", ".md", ".csv", ".tsv", ".json", ".yaml",
                                                           ".yml", ".py", ".js",  ".ts",  ".sql"};

// How the text was obtained, by the kind the reader recorded: the kind itself ("docx", "xlsx",
// "binary", "media", and any kind added), but a PDF by its extractor, a CSV as text, and a text
// read as text by its ending.
std::string source_of(const std::string& type, const std::string& extension) {
    if (type == "pdf") return kPdfExtractorId;
    if (type == "csv") return "text";
    if (type != "text") return type;
    for (const std::string_view ending : kTextEndings) {
        if (extension == ending) return "text";
    }
    return "fallback_text";
}

// The key under which a reader's failure is recorded.
std::string error_key(const std::string& extension) {
    if (extension == ".pdf") return std::string(kPdfExtractorId) + "_error";
    if (extension == ".docx") return "docx_error";
    return "error";
}

}  // namespace

std::pair<std::string, Json> _extract_text_best_effort(const std::filesystem::path& file_path,
                                                       const std::string& sha256) {
    Json meta = Json{{"source", "unknown"}};
    const std::string extension = services::file_extension(file_path.string());
    try {
        std::optional<services::FileText> remembered;
        if (!sha256.empty()) {
            remembered = services::take_remembered_file_text(sha256, extension);
        }
        const services::FileText read = remembered ? std::move(*remembered) : services::read_file_text(file_path);
        const std::string source = source_of(read.meta.value("type", ""), extension);
        if (read.meta.contains("note")) {
            // Binary, audio or video: nothing of it is text.
            meta["source"] = source;
            meta["note"] = read.meta["note"];
            return {"", meta};
        }
        std::string text = clean_text_basic(read.text);
        meta["source"] = source;
        if (read.truncated) {
            text += services::kTruncatedTextMarker;
            meta["truncated"] = true;
        }
        return {std::move(text), meta};
    } catch (const std::exception& failure) {
        meta[error_key(extension)] = services::sanitize_text(failure.what());
    } catch (...) {
        meta[error_key(extension)] = "the extraction failed";
    }
    return {"", meta};
}

}  // namespace irvo::knowledge
