#include <array>
#include <exception>

#include "tarvel/knowledge/knowledge.h"
#include "common/files/files.h"
#include "common/text/text.h"
#include "embrix/services/services.h"

namespace irvo::knowledge {
namespace {

constexpr std::array<std::string_view, 11> kTextEndings = {".txt", ".md",  ".csv", ".tsv", ".json", ".yaml",
                                                           ".yml", ".py", ".js",  ".ts",  ".sql"};

std::string read_text(const std::filesystem::path& path) {
    const FilePrefix file = read_file_prefix(path, services::MAX_EXTRACTED_TEXT_BYTES);
    return decode_utf8_ignore(file.bytes);
}

}  // namespace

std::pair<std::string, Json> _extract_text_best_effort(const std::filesystem::path& file_path) {
    Json meta = Json{{"source", "unknown"}};
    const std::string lower = to_lower(file_path.string());
    try {
        if (lower.ends_with(".pdf")) {
            try {
                const std::string text = services::pdf_text_layer(file_path);
                meta["source"] = PDF_EXTRACTOR_ID;
                return {clean_text_basic(text), meta};
            } catch (const std::exception& failure) {
                meta[std::string(PDF_EXTRACTOR_ID) + "_error"] = services::sanitize_text(failure.what());
                return {"", meta};
            }
        }
        for (const std::string_view ending : kTextEndings) {
            if (lower.ends_with(ending)) {
                std::string text = clean_text_basic(read_text(file_path));
                meta["source"] = "text";
                return {std::move(text), meta};
            }
        }
        if (lower.ends_with(".docx")) {
            try {
                const docx::BodyText body = docx::Document::open(file_path).body_text();
                const std::string joined = join(docx::body_text_lines(body, true), "\n");
                meta["source"] = "docx";
                return {clean_text_basic(decode_utf8_replace(utf8_prefix_within(joined, services::MAX_EXTRACTED_TEXT_BYTES))),
                        meta};
            } catch (const std::exception& failure) {
                meta["docx_error"] = services::sanitize_text(failure.what());
                return {"", meta};
            }
        }
        std::string text = clean_text_basic(read_text(file_path));
        meta["source"] = "fallback_text";
        return {std::move(text), meta};
    } catch (const std::exception& failure) {
        meta["error"] = services::sanitize_text(failure.what());
        return {"", meta};
    }
}

}  // namespace irvo::knowledge
