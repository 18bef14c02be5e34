#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace irvo::projects {

// The paths that uploads have been given while their index rows are still being written. A path
// is held from the moment its upload chose it (under the project's upload lock) until its row is
// committed, so that uploads choosing names meanwhile see it as taken, as they would see the row:
// the rows themselves are written outside the project's lock, and no reader ever sees a row that
// is not whole.
class UploadsInFlight {
public:
    // One upload's hold on a path; let go when it ends.
    class Hold {
    public:
        Hold(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&&) = delete;
        ~Hold();

    private:
        friend class UploadsInFlight;
        struct Entry {
            std::string path;
            std::string sent;  // sent_name_text of the name the upload came under
            bool nameless;
        };
        using Entries = std::multimap<std::int64_t, Entry>;
        Hold(UploadsInFlight& owner, Entries::iterator entry) : owner_(&owner), entry_(entry) {}

        UploadsInFlight* owner_;
        Entries::iterator entry_;
    };

    // Holds `path` of project `project_id` for an upload sent as `sent_name`.
    Hold hold(std::int64_t project_id, const std::string& path, const std::string& sent_name);

    // The paths of project `project_id` held for uploads in flight, as an upload sent as
    // `sent_name` sees them: `others`, those it may not take (every path but those held for the
    // very same sent name, a name of its own, compared as sent_name_text writes it), and `own`,
    // the path the latest upload of that very name took, which it takes to replace that upload.
    struct HeldPaths {
        std::vector<std::string> others;
        std::optional<std::string> own;
    };
    HeldPaths held_paths(std::int64_t project_id, const std::string& sent_name) const;

private:
    mutable std::mutex lock_;
    Hold::Entries entries_;  // guarded by lock_
};

// The holds of this process's uploads.
UploadsInFlight& uploads_in_flight();

}  // namespace irvo::projects
