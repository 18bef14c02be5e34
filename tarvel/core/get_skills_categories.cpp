/*
 * Answers with the skill categories found on disk. The Markdown entries directly in the skills
 * folder form "General" with an empty id, and a direct subfolder with such entries forms a
 * category whose id is its raw folder name. load_user_skills reads an id the same way, so the
 * empty one leads back to the skills folder.
 */
#include <algorithm>

#include "tarvel/core/core.h"
#include "tarvel/core/folder_entries.h"
#include "common/text/case_mapping.h"

namespace irvo::core {
namespace {

Json category(const std::string& id, const std::string& name, std::size_t count) {
    Json record = Json::object();
    record["id"] = id;
    record["name"] = name;
    record["count"] = count;
    return record;
}

// real_estate -> Real Estate, SEO_tips -> Seo Tips.
std::string display_name(std::string folder_name) {
    std::replace(folder_name.begin(), folder_name.end(), '_', ' ');
    return title_case(folder_name);
}

}  // namespace

Json get_skills_categories() {
    const std::filesystem::path root = skills_dir();
    // Has to come before the listing, which throws when the folder does not exist. A first run
    // thus gives an empty category list.
    std::filesystem::create_directories(root);

    // README files count here, though the loader skips them.
    Json categories = Json::array();
    if (const std::size_t general = markdown_entries(root).size(); general > 0) {
        categories.push_back(category("", "General", general));
    }
    for (const std::string& name : folder_entries(root)) {
        const std::filesystem::path folder = root / name;
        if (!std::filesystem::is_directory(folder)) {  // follows links
            continue;
        }
        // Counts one level down: Markdown files in deeper folders do not make a category.
        if (const std::size_t count = markdown_entries(folder).size(); count > 0) {
            categories.push_back(category(name, display_name(name), count));
        }
    }

    Json answer = Json::object();
    answer["ok"] = true;
    answer["categories"] = std::move(categories);
    return answer;
}

}  // namespace irvo::core
