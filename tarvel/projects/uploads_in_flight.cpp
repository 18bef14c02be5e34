/*
 * Keeps a multimap from project id to the path and sent name of each running upload, guarded by
 * one mutex. hold() adds an entry and returns a move-only Hold whose destructor erases it, while
 * held_paths() sorts a project's entries by whether they came under the asking upload's name.
 */
#include "tarvel/projects/uploads_in_flight.h"

#include <utility>

#include "common/files/files.h"

namespace irvo::projects {

// The source is left with a null owner, so the entry is erased once, by the Hold it ends up in.
UploadsInFlight::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), entry_(other.entry_) {}

UploadsInFlight::Hold::~Hold() {
    if (owner_ != nullptr) {
        const std::lock_guard guard(owner_->lock_);
        owner_->entries_.erase(entry_);
    }
}

UploadsInFlight::Hold UploadsInFlight::hold(std::int64_t project_id, const std::string& path,
                                            const std::string& sent_name) {
    Hold::Entry entry{path, sent_name_text(sent_name), is_nameless(sent_name)};
    const std::lock_guard guard(lock_);
    return Hold(*this, entries_.emplace(project_id, std::move(entry)));
}

UploadsInFlight::HeldPaths UploadsInFlight::held_paths(std::int64_t project_id, const std::string& sent_name) const {
    const std::string sent = sent_name_text(sent_name);
    const bool nameless = is_nameless(sent_name);
    HeldPaths held;
    const std::lock_guard guard(lock_);
    const auto [first, last] = entries_.equal_range(project_id);
    for (auto it = first; it != last; ++it) {
        const Hold::Entry& entry = it->second;
        // Two nameless uploads never match, so neither can replace the other.
        if (nameless || entry.nameless || entry.sent != sent) {
            held.others.push_back(entry.path);
        } else {
            held.own = entry.path;  // holds of one key keep their order: the last is the latest
        }
    }
    return held;
}

UploadsInFlight& uploads_in_flight() {
    static UploadsInFlight uploads;
    return uploads;
}

}  // namespace irvo::projects
