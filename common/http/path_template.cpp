/*
 * Compiles a route pattern into segments once and then compares request paths with them. The
 * constructor and match cut their text the same way, at each '/' after the leading one, so a
 * trailing slash makes an empty last segment in both and "/a" does not match "/a/". The
 * constructor lets a rest segment stand only at the end, and match relies on that when it returns
 * early.
 */
#include "common/http/path_template.h"

#include <stdexcept>

namespace irvo {
namespace {

[[noreturn]] void malformed(std::string_view pattern, std::string_view why) {
    throw std::invalid_argument("Malformed route path '" + std::string(pattern) + "': " + std::string(why));
}

}  // namespace

PathTemplate::PathTemplate(std::string_view pattern) : pattern_(pattern) {
    if (pattern.empty() || pattern.front() != '/') {
        malformed(pattern, "it must start with '/'");
    }
    std::string_view rest = pattern.substr(1);
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment_text = rest.substr(0, slash);
        Segment segment;
        if (!segment_text.empty() && segment_text.front() == '{') {
            // The size test catches "{}", which has both braces but no name between them.
            if (segment_text.back() != '}' || segment_text.size() < 3) {
                malformed(pattern, "a parameter must fill its whole segment");
            }
            std::string_view name = segment_text.substr(1, segment_text.size() - 2);
            if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
                // The text after the first colon must be exactly "path", so "{file:}" is refused
                // too.
                if (name.substr(colon + 1) != "path") {
                    malformed(pattern, "the only converter is ':path'");
                }
                name = name.substr(0, colon);
                segment.is_rest = true;
            }
            // Checked once the converter is cut off, so that "{:path}" is caught as an empty name.
            if (name.empty() || name.find_first_of("{}") != std::string_view::npos) {
                malformed(pattern, "bad parameter name");
            }
            segment.text = std::string(name);
            segment.is_param = true;
            names_.push_back(segment.text);
        } else {
            if (segment_text.find_first_of("{}") != std::string_view::npos) {
                malformed(pattern, "a parameter must fill its whole segment");
            }
            segment.text = std::string(segment_text);
        }
        // Looks back at the segment before this one, so even the empty segment of a trailing
        // slash, as in "/f/{p:path}/", is refused.
        if (!segments_.empty() && segments_.back().is_rest) {
            malformed(pattern, "'{name:path}' must be the last segment");
        }
        segments_.push_back(std::move(segment));
        if (slash == std::string_view::npos) {
            break;
        }
        rest = rest.substr(slash + 1);
    }
}

std::optional<PathValues> PathTemplate::match(std::string_view path) const {
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    PathValues values;
    std::string_view rest = path.substr(1);
    bool at_end = false;  // every segment of the path has been taken
    for (const Segment& segment : segments_) {
        // The path ran out before the template did. For "/f/{p:path}" this refuses "/f", while
        // "/f/" goes on and gives p an empty value.
        if (at_end) {
            return std::nullopt;
        }
        if (segment.is_rest) {
            values[segment.text] = std::string(rest);
            return values;
        }
        const std::size_t slash = rest.find('/');
        const std::string_view segment_text = rest.substr(0, slash);
        if (segment.is_param) {
            if (segment_text.empty()) {
                return std::nullopt;
            }
            values[segment.text] = std::string(segment_text);
        } else if (segment_text != segment.text) {
            return std::nullopt;
        }
        if (slash == std::string_view::npos) {
            at_end = true;
        } else {
            rest = rest.substr(slash + 1);
        }
    }
    // The path has segments the template does not: "/a/b" against "/a" ends here.
    if (!at_end) {
        return std::nullopt;
    }
    return values;
}

}  // namespace irvo
