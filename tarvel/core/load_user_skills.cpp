/*
 * Joins the Markdown skills of one category folder into a single text and picks up an optional
 * model override on the way. load_user_skills checks the category and walks the files in name
 * order, read_skill splits each into front matter and body, and read_front_matter fills in the
 * model. That model is shared by the whole walk, so a later file's override replaces an earlier
 * one.
 */
#include <exception>
#include <string_view>

#include "tarvel/core/core.h"
#include "tarvel/core/folder_entries.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"

namespace irvo::core {
namespace {

constexpr std::string_view kFrontMatterFence = "---";
constexpr std::string_view kModelKey = "model:";

// A category names exactly one folder directly inside the skills folder.
bool is_plain_folder_name(const std::string& name) {
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // end before it.
    return name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

// Reads the "model:" lines of a front matter block into `model`, in order: the last one wins.
void read_front_matter(std::string_view front, std::optional<std::string>& model) {
    for (const std::string_view line : split_on(front, "\n")) {
        if (trim(line).starts_with(kModelKey)) {
            // "model: abc" gives "abc", while a bare "model:" gives an empty override, which is
            // not the same as none.
            model = trim(line.substr(line.find(kModelKey) + kModelKey.size()));
            log_line("[SKILLS] Model override: " + *model);
        }
    }
}

// The skill entry of one file, or nothing for a file that is empty once trimmed.
std::optional<std::string> read_skill(const std::filesystem::path& file, std::optional<std::string>& model) {
    const std::string text = trim(read_utf8_text(file));
    if (text.empty()) {
        return std::nullopt;
    }
    std::string body = text;
    if (text.starts_with(kFrontMatterFence)) {
        // The search starts after the opening fence so as not to find it again. Without a closing
        // fence the whole text stays the body.
        const std::size_t closing = text.find(kFrontMatterFence, kFrontMatterFence.size());
        if (closing != std::string::npos) {
            read_front_matter(
                std::string_view(text).substr(kFrontMatterFence.size(), closing - kFrontMatterFence.size()), model);
            // A file with front matter alone still counts as a skill, with an empty body under its
            // heading.
            body = trim(std::string_view(text).substr(closing + kFrontMatterFence.size()));
        }
    }
    const std::string name = file.filename().string();
    // markdown_entries lets through names ending in ".md", so three characters can be cut:
    // "tips.md" becomes "tips".
    return "## SKILL: " + name.substr(0, name.size() - 3) + "\n" + body;
}

}  // namespace

UserSkills load_user_skills(const std::string& category) {
    const std::string wanted = trim(category);
    std::filesystem::path folder = skills_dir();
    if (!wanted.empty()) {
        if (!is_plain_folder_name(wanted)) {
            return {};
        }
        folder /= wanted;
    }
    std::filesystem::create_directories(folder);

    UserSkills skills;
    std::size_t loaded = 0;
    for (const std::string& name : markdown_entries(folder)) {
        if (to_lower(name) == "readme.md") {
            continue;
        }
        // The try sits inside the loop so that one unreadable file is logged and skipped while the
        // others still load.
        try {
            const std::optional<std::string> entry = read_skill(folder / name, skills.model_override);
            if (!entry) {
                continue;
            }
            skills.text += (loaded == 0 ? "" : "\n\n---\n") + *entry;
            ++loaded;
            log_line("[SKILLS] Loaded: " + name);
        } catch (const std::exception& error) {
            log_line("[SKILLS] Error loading " + name + ": " + error.what());
        }
    }
    if (loaded == 0) {
        return {};
    }
    log_line("[SKILLS] Injecting " + std::to_string(loaded) + " skill(s) from '" + folder.string() + "'");
    return skills;
}

}  // namespace irvo::core
