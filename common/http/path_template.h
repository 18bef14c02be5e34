#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace irvo {

// Values taken from a path by a template, by parameter name.
using PathValues = std::map<std::string, std::string, std::less<>>;

// A route path such as "/api/conversations/{cid}/messages". A name in braces matches one
// non-empty path segment; "{name:path}" as the last segment matches the whole rest of the path,
// slashes included, and may be empty. Paths are matched after percent-decoding.
class PathTemplate {
public:
    // Throws std::invalid_argument for a template that does not start with "/", a segment that
    // mixes braces with text, an unknown converter, or "{name:path}" before the last segment.
    explicit PathTemplate(std::string_view pattern);

    std::optional<PathValues> match(std::string_view path) const;

    const std::string& pattern() const { return pattern_; }
    const std::vector<std::string>& names() const { return names_; }

private:
    struct Segment {
        std::string text;  // the literal, or the parameter's name
        bool is_param = false;
        bool is_rest = false;
    };

    std::string pattern_;
    std::vector<Segment> segments_;
    std::vector<std::string> names_;
};

}  // namespace irvo
