/*
 * Chooses between a PDF's text layer and OCR, and reports the choice with its measurements. The
 * caller's function supplies the layer; OCR is tried only in mode "heavy" and only when the layer
 * looks poor. Exceptions from either source are absorbed, so a document that yields nothing gives
 * empty text with method "none".
 */
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::services {

std::string normalize_mode_tag(std::optional<std::string_view> mode_tag) {
    // A missing or empty tag means "fast"; any tag other than "heavy" also leaves OCR out.
    const std::string_view mode = mode_tag && !mode_tag->empty() ? *mode_tag : std::string_view("fast");
    return trim(to_lower(mode));
}

std::pair<std::string, Json> extract_pdf_text(const std::filesystem::path& pdf_path,
                                              std::optional<std::string_view> mode_tag,
                                              const PdfTextFn& pdfminer_extract_fn, int max_pages_ocr, int dpi,
                                              double min_quality) {
    const std::string mode = normalize_mode_tag(mode_tag);

    std::string layer;
    if (pdfminer_extract_fn) {
        try {
            layer = sanitize_text(pdfminer_extract_fn(pdf_path));
        } catch (...) {
            layer.clear();  // a failing text layer counts as an empty one
        }
    }
    const double layer_quality = quality_score(layer);
    const std::size_t hits = internals_hit_count(layer);
    const std::size_t words = word_count(layer);

    std::string chosen = layer;
    std::string method = layer.empty() ? "none" : "pdfminer";
    double ocr_quality = 0.0;
    // One sign is enough: low quality, PDF internals in the text, or too few words.
    const bool poor_layer = layer_quality < min_quality || hits > 0 || words < kFewestLayerWords;
    if (mode == "heavy" && poor_layer) {
        try {
            std::string ocr_text = sanitize_text(ocr_pdf_to_text(pdf_path, max_pages_ocr, dpi));
            ocr_quality = quality_score(ocr_text);
            // OCR wins a tie. With internals or too few words in the layer it wins even at a lower
            // score, say 0.5 against 0.6.
            if (!ocr_text.empty() && (ocr_quality >= layer_quality || hits > 0 || words < kFewestLayerWords)) {
                chosen = std::move(ocr_text);
                method = "ocr";
            }
        } catch (...) {
            ocr_quality = 0.0;  // the text layer stands
        }
    }

    Json meta = Json::object();
    meta["method"] = method;
    meta["pdfminer_quality"] = layer_quality;
    meta["ocr_quality"] = ocr_quality;
    // The hits describe the text layer, even when OCR was chosen; the two counts below describe
    // the chosen text.
    meta["internals_hits"] = hits;
    meta["word_count"] = word_count(chosen);
    meta["chars"] = cp_length(chosen);
    meta["mode_tag"] = mode;
    return {std::move(chosen), std::move(meta)};
}

}  // namespace irvo::services
