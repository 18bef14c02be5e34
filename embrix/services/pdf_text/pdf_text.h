#pragma once

// PDF text with OCR fallback
//
// One text layer and one OCR path serve every caller. The text layer is read by our own program
// kPdfTextLayerProgram (poppler), beside the running program, in a child process with a time-out
// and a memory limit, so that a hostile PDF can never take the server down or hang it. OCR draws
// the pages with pdftoppm and reads them with tesseract ("eng"), both found on PATH.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/json.h"
#include "embrix/services/pdf_text/text_measures.h"

namespace irvo::services {

// The most text one extraction keeps of one file, in bytes; longer text is cut at a character
// boundary.
inline constexpr std::size_t kMaxExtractedTextBytes = 32 * 1024 * 1024;

inline constexpr const char* kPdfTextLayerProgram = "pdf_text_layer";

// Address space each OCR program (pdftoppm, tesseract) may use.
inline constexpr std::size_t kOcrMemoryLimitBytes = 2ULL * 1024 * 1024 * 1024;

// The text layer could not be read: what() says why ("pdf_text_layer not installed", the
// program's own reason, a time-out).
class PdfTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The OCR failed: a program missing, ending with a failure or running past its time-out.
class OcrError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PdfTextLayerLimits {
    std::chrono::seconds timeout{120};
    std::size_t memory_limit_bytes = 1024ULL * 1024 * 1024;
    std::size_t max_text_bytes = kMaxExtractedTextBytes;
};

// Where the text-layer program is looked for (beside the running program), and whether it is there.
std::filesystem::path pdf_text_layer_program();
bool pdf_text_layer_available();

// The PDF's text layer, UTF-8, pages in order separated by one form feed ("\f"), cut to
// max_text_bytes. Throws PdfTextError.
std::string pdf_text_layer(const std::filesystem::path& pdf_path, const PdfTextLayerLimits& limits = {});

// A text-layer function: the text of the PDF at the path. An empty function stands for none.
using PdfTextFn = std::function<std::string(const std::filesystem::path&)>;

// The text without NUL and every other character below U+0020 except line feed and tab (carriage
// return and form feed go too); U+007F and above stay. Bytes that are not UTF-8 become U+FFFD.
std::string sanitize_text(std::string_view text);

// Non-overlapping matches, case-insensitive, of the words "xref", "trailer", "obj", "endobj",
// "stream", "endstream", the texts "/FlateDecode" and "/Type3", and cross-reference entries
// (five or more digits, white space, five or more digits, white space, "n"): PDF syntax that
// leaked into extracted text.
std::size_t internals_hit_count(std::string_view text);

// Maximal runs of three or more ASCII letters.
std::size_t word_count(std::string_view text);

// How readable the text is, 0.0 to 1.0: 0.45 x printable ratio + 0.35 x min(1, words / 300)
// + 0.1 x digit penalty (1 up to a digit ratio of 0.35, 0 from 0.80) + 0.1 x internals penalty
// (1 - min(1, hits / 20)). 0.0 for the empty text. Linear in the text's length.
double quality_score(std::string_view text);

// The recognised text of the first `max_pages` pages, in page order, joined by blank lines. Only
// those pages are drawn (pdftoppm at `dpi`), into a private temporary folder that is always
// removed; the images are found by listing the folder. Pages are recognised in parallel on a
// bounded pool (each tesseract run on one thread; a process-wide bound on concurrent runs). Every
// program run has the time-out `timeout_s` and kOcrMemoryLimitBytes; the whole process group
// is killed on time-out. "" for `max_pages` of 0 or less. Throws OcrError.
inline constexpr int kOcrMaxPages = 36;
inline constexpr int kOcrDpi = 200;
inline constexpr int kOcrTimeoutSeconds = 180;
std::string ocr_pdf_to_text(const std::filesystem::path& pdf_path, int max_pages = kOcrMaxPages, int dpi = kOcrDpi,
                            int timeout_s = kOcrTimeoutSeconds);

// The mode as the extraction reads it: "fast" when absent or empty, lower-cased, trimmed.
std::string normalize_mode_tag(std::optional<std::string_view> mode_tag);

// The PDF's text and a record of how it was obtained: {"method" ("pdfminer", "ocr", "none"),
// "pdfminer_quality", "ocr_quality", "internals_hits", "word_count", "chars", "mode_tag"}.
// The text layer comes from `pdfminer_extract_fn` (none, or a failure, gives the empty text) and
// is cleaned with sanitize_text. Only in mode "heavy", and only when the layer scores below
// `min_quality`, holds PDF syntax or has fewer than kFewestLayerWords words, the pages are read by
// OCR; the OCR text replaces the layer when it is not empty and scores at least as well, or the
// layer held PDF syntax or had fewer than kFewestLayerWords words. Never throws for the PDF's sake.
// The names "pdfminer" (method, quality key, argument) are the record's and its readers'; the
// text layer itself is read by poppler (pdf_text_layer).
inline constexpr std::size_t kFewestLayerWords = 80;
inline constexpr double kMinLayerQuality = 0.6;
std::pair<std::string, Json> extract_pdf_text(const std::filesystem::path& pdf_path,
                                              std::optional<std::string_view> mode_tag,
                                              const PdfTextFn& pdfminer_extract_fn, int max_pages_ocr = kOcrMaxPages,
                                              int dpi = kOcrDpi, double min_quality = kMinLayerQuality);

}  // namespace irvo::services
