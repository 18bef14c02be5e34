/*
 * Turns a tool name and JSON arguments into one call of a video function and a JSON answer.
 * call_video_tool finds the name in the tools() table, wraps the arguments in Arguments and runs
 * the entry's lambda, which converts the values before the video function starts. A missing
 * required value, a value of the wrong kind or an unknown name ends in a VideoError. Success is
 * answered with "success" set to true, plus the output path or the video's info.
 */
#include <cmath>
#include <functional>

#include "embrix/services/video/video_internal.h"

namespace irvo::services {
namespace {

using namespace video;

// The named arguments of one call, read with the kind each parameter needs. An absent key takes
// the parameter's default; null stands for "not given" where a parameter may be left out, and is
// refused where it may not.
class Arguments {
public:
    // Anything but an object is treated as an empty one, so the call then fails on its first
    // required key or runs on defaults.
    explicit Arguments(const Json& args) : args_(args.is_object() ? args : Json::object()) {}

    // True for a key holding null as well, which is how the *_or readers tell null from absent.
    bool has(const char* key) const { return args_.contains(key); }

    // Absent and null are reported alike here, but an empty string passes and is left to the
    // called function to judge.
    std::string text(const char* key) const {
        const std::optional<std::string> value = optional_text(key);
        if (!value) {
            throw VideoError(std::string(key) + " is required");
        }
        return *value;
    }
    std::optional<std::string> optional_text(const char* key) const {
        const Json* value = given(key);
        if (value == nullptr) {
            return std::nullopt;
        }
        if (!value->is_string()) {
            throw VideoError(std::string(key) + " must be text");
        }
        return value->get<std::string>();
    }
    // The fallback is used just for an absent key. A present one goes through required(), so null
    // throws instead of quietly becoming the default.
    std::string text_or(const char* key, const std::string& fallback) const {
        return has(key) ? required(key, &Arguments::optional_text, "text") : fallback;
    }

    std::optional<double> optional_number(const char* key) const {
        const Json* value = given(key);
        if (value == nullptr) {
            return std::nullopt;
        }
        if (!value->is_number()) {
            throw VideoError(std::string(key) + " must be a number");
        }
        return value->get<double>();
    }
    double number_or(const char* key, double fallback) const {
        return has(key) ? required(key, &Arguments::optional_number, "a number") : fallback;
    }

    // Accepts integers and also floats without a fraction, since JSON writers may send 48 as 48.0;
    // 48.5 is refused.
    std::optional<std::int64_t> optional_whole(const char* key) const {
        const Json* value = given(key);
        if (value == nullptr) {
            return std::nullopt;
        }
        if (value->is_number_integer()) {
            return value->get<std::int64_t>();
        }
        // A value that is no number becomes NAN, so it fails the same test as infinities and
        // fractions. The 1e15 bound stays below 2^53, where doubles still hold whole numbers
        // exactly, and keeps the cast within range.
        const double number = value->is_number_float() ? value->get<double>() : NAN;
        if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) > 1e15) {
            throw VideoError(std::string(key) + " must be a whole number");
        }
        return static_cast<std::int64_t>(number);
    }
    std::int64_t whole_or(const char* key, std::int64_t fallback) const {
        return has(key) ? required(key, &Arguments::optional_whole, "a whole number") : fallback;
    }

    std::optional<bool> optional_flag(const char* key) const {
        const Json* value = given(key);
        if (value == nullptr) {
            return std::nullopt;
        }
        if (!value->is_boolean()) {
            throw VideoError(std::string(key) + " must be true or false");
        }
        return value->get<bool>();
    }
    bool flag_or(const char* key, bool fallback) const {
        return has(key) ? required(key, &Arguments::optional_flag, "true or false") : fallback;
    }

    // One item that is not text refuses the whole list. An empty list is returned as it is.
    std::vector<std::string> text_list(const char* key) const {
        const Json* value = given(key);
        if (value == nullptr) {
            throw VideoError(std::string(key) + " is required");
        }
        if (!value->is_array()) {
            throw VideoError(std::string(key) + " must be a list of paths");
        }
        std::vector<std::string> items;
        for (const Json& item : *value) {
            if (!item.is_string()) {
                throw VideoError(std::string(key) + " must be a list of paths");
            }
            items.push_back(item.get<std::string>());
        }
        return items;
    }

private:
    // The value under the key; nullptr when it is absent or null.
    const Json* given(const char* key) const {
        const auto found = args_.find(key);
        // The pointer leads into args_, so it is valid as long as this object lives and nothing
        // changes args_.
        return found == args_.end() || found->is_null() ? nullptr : &*found;
    }

    // Shared by the *_or readers once the key is known to exist. The member pointer picks the
    // optional reader, which throws on a wrong kind itself, so an empty result here means the
    // value was null.
    template <typename T>
    T required(const char* key, std::optional<T> (Arguments::*read)(const char*) const, const char* kind) const {
        const std::optional<T> value = (this->*read)(key);
        if (!value) {
            throw VideoError(std::string(key) + " must be " + kind);
        }
        return *value;
    }

    // A copy of the call's arguments, so the readers don't depend on the caller's object.
    Json args_;
};

using Tool = std::function<Json(const Arguments&)>;

Json made(const std::string& output_path) {
    return Json{{"success", true}, {"output_path", output_path}};
}

// Built once, on the first call, and then shared. Its order is also the order of names in the
// unknown-tool message. Within an entry C++ does not fix the order in which arguments are read, so
// with several bad ones any of them may be the one reported.
const std::vector<std::pair<std::string_view, Tool>>& tools() {
    static const std::vector<std::pair<std::string_view, Tool>> kTools = {
        {"get_info",
         [](const Arguments& a) {
             return Json{{"success", true}, {"info", get_video_info(a.text("video_path"))}};
         }},
        {"stitch",
         [](const Arguments& a) {
             return made(stitch_videos(a.text_list("video_paths"), a.text("output_path"), a.optional_text("transition"),
                                       a.number_or("transition_duration", 0.5)));
         }},
        {"trim",
         [](const Arguments& a) {
             // The three times stay optional, so trim_video can tell a time that was left out from
             // a time of 0.
             return made(trim_video(a.text("input_path"), a.text("output_path"), a.optional_number("start_time"),
                                    a.optional_number("end_time"), a.optional_number("duration")));
         }},
        {"add_audio",
         [](const Arguments& a) {
             return made(add_audio(a.text("video_path"), a.text("audio_path"), a.text("output_path"),
                                   a.flag_or("replace", false), a.number_or("volume", 1.0),
                                   a.number_or("audio_start", 0), a.number_or("fade_in", 0),
                                   a.number_or("fade_out", 0)));
         }},
        {"speed",
         [](const Arguments& a) {
             return made(change_speed(a.text("input_path"), a.text("output_path"), a.number_or("speed", 1.0)));
         }},
        {"resize",
         [](const Arguments& a) {
             return made(resize_video(a.text("input_path"), a.text("output_path"), a.optional_whole("width"),
                                      a.optional_whole("height"), a.optional_text("preset")));
         }},
        {"text",
         [](const Arguments& a) {
             // Absent: the default box; null or empty: no box.
             const std::optional<std::string> bg_color =
                 a.has("bg_color") ? a.optional_text("bg_color") : std::optional<std::string>("black@0.5");
             return made(add_text_overlay(a.text("input_path"), a.text("output_path"), a.text("text"),
                                          a.text_or("position", "center"), a.whole_or("font_size", 48),
                                          a.text_or("font_color", "white"), bg_color, a.number_or("start_time", 0),
                                          a.optional_number("duration")));
         }},
        {"filter",
         [](const Arguments& a) {
             // Both options are read whichever filter is named, so a wrong kind in either is
             // refused even if the filter uses neither.
             FilterOptions options;
             options.strength = a.optional_number("strength");
             options.value = a.optional_number("value");
             return made(apply_filter(a.text("input_path"), a.text("output_path"), a.text("filter_name"), options));
         }},
        {"extract_audio",
         [](const Arguments& a) {
             return made(extract_audio(a.text("input_path"), a.text("output_path"), a.text_or("format", "mp3")));
         }},
        {"gif",
         [](const Arguments& a) {
             return made(create_gif(a.text("input_path"), a.text("output_path"), a.number_or("start_time", 0),
                                    a.number_or("duration", 5), a.whole_or("width", 480), a.whole_or("fps", 15)));
         }},
    };
    return kTools;
}

}  // namespace

Json call_video_tool(const std::string& tool_name, const Json& args) {
    for (const auto& [name, tool] : tools()) {
        if (name == tool_name) {
            // Arguments are wrapped after the name has matched, so an unknown tool is reported
            // before any fault in its arguments.
            return tool(Arguments(args));
        }
    }
    std::vector<std::string_view> names;
    for (const auto& entry : tools()) {
        names.push_back(entry.first);
    }
    throw VideoError("Unknown tool: " + tool_name + ". Available: " + name_list(names));
}

}  // namespace irvo::services
