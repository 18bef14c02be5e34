// Stand-in for the best-effort extraction and its quality score, so that this area links on
// its own: plain text files only. The full extraction replaces this file.

#include <algorithm>
#include <exception>

#include "backend/knowledge/knowledge_internal.h"
#include "common/files/files.h"
#include "common/text/text.h"

namespace irvo::knowledge {

std::pair<std::string, Json> _extract_text_best_effort(const std::filesystem::path& file_path) {
    Json meta = Json{{"source", "unknown"}};
    try {
        std::string text = clean_text_basic(decode_utf8_ignore(read_file_bytes(file_path)));
        meta["source"] = "text";
        return {std::move(text), meta};
    } catch (const std::exception& failure) {
        meta["error"] = failure.what();
        return {"", meta};
    }
}

double _quality_score_simple(std::string_view text) {
    if (text.empty()) {
        return 0.0;
    }
    std::size_t n = 0;
    std::size_t weird = 0;
    std::size_t alpha = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = next_code_point(text, pos);
        ++n;
        weird += (cp < 9 || cp > 126) ? 1 : 0;
        alpha += is_alpha(cp) ? 1 : 0;
    }
    if (n < 200) {
        return 0.1;
    }
    const double weird_ratio = static_cast<double>(weird) / static_cast<double>(n);
    const double alpha_ratio = static_cast<double>(alpha) / static_cast<double>(n);
    return std::clamp(0.65 * std::min(1.0, 1.2 * alpha_ratio) + 0.35 * std::max(0.0, 1.0 - 3.0 * weird_ratio), 0.0,
                      1.0);
}

}  // namespace irvo::knowledge
