/*
 * Sorts files and media types by plain lookups in fixed lists. The two functions that take a path
 * go by its lower-cased extension alone and do not open the file, so the content plays no part in
 * the result. with_charset() works on a media type instead, such as one content_type_for()
 * returned.
 */
#include "common/http/content_type.h"

#include "common/http/ascii.h"

#include <array>
#include <utility>

namespace irvo {
namespace {

// The dot stays in the result: "Report.PDF" gives ".pdf" and "a.tar.gz" gives ".gz". A name
// without a dot, or one like ".html" whose only dot comes first, gives an empty string, which
// matches no entry below.
std::string lower_extension(const std::filesystem::path& file) {
    return ascii_lower(file.extension().string());
}

// Keys are lower case and start with the dot, as lower_extension() returns them. The size has to
// follow the entries: too small does not compile, and too large leaves empty pairs at the end that
// an empty extension would match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kTypes{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".xhtml", "application/xhtml+xml"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".xml", "text/xml"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain"},
    {".md", "text/markdown"},
    {".csv", "text/csv"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/vnd.microsoft.icon"},
    {".bmp", "image/bmp"},
    {".avif", "image/avif"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".doc", "application/msword"},
    {".xls", "application/vnd.ms-excel"},
    {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},
    {".mov", "video/quicktime"},
    {".webm", "video/webm"},
    {".mkv", "video/x-matroska"},
    {".avi", "video/x-msvideo"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/x-wav"},
    {".m4a", "audio/mp4"},
    {".ogg", "audio/ogg"},
}};

}  // namespace

std::string content_type_for(const std::filesystem::path& file) {
    const std::string extension = lower_extension(file);
    for (const auto& [known, type] : kTypes) {
        if (extension == known) {
            return std::string(type);
        }
    }
    return "application/octet-stream";
}

std::string with_charset(std::string content_type) {
    // "text/css" becomes "text/css; charset=utf-8", while "application/json" and "image/svg+xml"
    // pass unchanged.
    if (content_type.starts_with("text/") && content_type.find("charset=") == std::string::npos) {
        content_type += "; charset=utf-8";
    }
    return content_type;
}

bool is_active_content(const std::filesystem::path& file) {
    const std::string extension = lower_extension(file);
    // This list stands apart from kTypes: ".svgz", ".xsl" and ".xslt" appear only here, so a new
    // type that browsers run has to be added here as well.
    for (const char* active : {".html", ".htm", ".xhtml", ".svg", ".svgz", ".xml", ".xsl", ".xslt", ".js", ".mjs"}) {
        if (extension == active) {
            return true;
        }
    }
    return false;
}

}  // namespace irvo
