#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace irvo {

// The media type of a file by its name's extension, in any letter case;
// "application/octet-stream" for an unknown one.
std::string content_type_for(const std::filesystem::path& file);

// Adds "; charset=utf-8" to a textual media type that names no charset.
std::string with_charset(std::string content_type);

// True for files a browser would run or render as a page (HTML, SVG, XML, scripts).
bool is_active_content(const std::filesystem::path& file);

}  // namespace irvo
