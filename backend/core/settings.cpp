/*
 * Publishes settings so that readers take no lock: writers append to a list under the mutex, then
 * point an atomic at the newest entry.
 */
#include <atomic>
#include <list>
#include <mutex>
#include <stdexcept>

#include "backend/core/core.h"

namespace irvo::core {
namespace {

struct InstalledSettings {
    std::mutex mutex;            // guards `values`
    std::list<Settings> values;  // every installed value stays alive: references never dangle
    std::atomic<const Settings*> current{nullptr};
};

InstalledSettings& installed() {
    static InstalledSettings state;
    return state;
}

}  // namespace

void install_settings(Settings resolved) {
    // Must come before the move below, which empties `resolved`.
    services::install_project_folders({resolved.PROJECTS_ROOT, resolved.ACTIVE_PACK_ID});
    InstalledSettings& state = installed();
    std::lock_guard lock(state.mutex);
    // A list never relocates its elements, so pointers to earlier entries stay valid.
    state.values.push_back(std::move(resolved));
    // Pairs with the acquire load in settings(): whoever sees the pointer sees a fully built
    // value.
    state.current.store(&state.values.back(), std::memory_order_release);
}

const Settings& settings() {
    const Settings* current = installed().current.load(std::memory_order_acquire);
    if (current == nullptr) {
        throw std::logic_error("the back end's settings are read before the back end has loaded");
    }
    return *current;
}

}  // namespace irvo::core
