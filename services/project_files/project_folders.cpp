/*
 * Keeps the process-wide project folders and derives project directories from them. Installing
 * stores a value under a lock and publishes its address through an atomic pointer, which readers
 * load without locking. The project_dir overload that takes just an id reads the installed value,
 * so an install must come first.
 */
#include <atomic>
#include <list>
#include <mutex>

#include "common/files/files.h"
#include "launcher/pack_table.h"
#include "services/services.h"

namespace irvo::services {
namespace {

struct InstalledFolders {
    std::mutex mutex;                  // guards `values`
    // A list leaves its elements in place as it grows; a vector could move them and break
    // published pointers.
    std::list<ProjectFolders> values;  // every installed value stays alive: references never dangle
    std::atomic<const ProjectFolders*> current{nullptr};
};

InstalledFolders& installed() {
    static InstalledFolders state;
    return state;
}

}  // namespace

void install_project_folders(ProjectFolders folders) {
    InstalledFolders& state = installed();
    std::lock_guard lock(state.mutex);
    state.values.push_back(std::move(folders));
    // Pairs with the acquire load in project_folders: a reader that sees the pointer also sees the
    // finished value.
    state.current.store(&state.values.back(), std::memory_order_release);
}

const ProjectFolders& project_folders() {
    const ProjectFolders* current = installed().current.load(std::memory_order_acquire);
    if (current == nullptr) {
        throw std::logic_error("the project folders are read before the back end has installed them");
    }
    return *current;
}

std::filesystem::path project_dir(const std::filesystem::path& root, std::string_view pack_id,
                                  std::int64_t project_id) {
    const std::string id = std::to_string(project_id);
    // Checked before the default-pack case, so a bad id throws even though that case leaves it out
    // of the path.
    if (!is_plain_file_name(pack_id)) {
        throw std::invalid_argument("not a pack id: " + std::string(pack_id));
    }
    if (pack_id == launcher::DEFAULT_PACK_ID) {
        return root / id;
    }
    return root / std::string(pack_id) / id;
}

std::filesystem::path project_dir(std::int64_t project_id) {
    const ProjectFolders& folders = project_folders();
    return project_dir(folders.PROJECTS_ROOT, folders.pack_id, project_id);
}

}  // namespace irvo::services
