#include "tarvel/storage/shared_content.h"

#include <iterator>

#include "tarvel/storage/message_rows.h"

namespace irvo::storage {

std::shared_ptr<SharedContent> SharedContents::take(std::int64_t message_id, std::int64_t version, std::size_t bytes,
                                                    ListTurn turn) {
    std::lock_guard lock(mutex_);
    // The contents no reader holds any more are forgotten as they are come upon.
    for (auto at = held_.begin(); at != held_.end();) {
        at = at->second.expired() ? held_.erase(at) : std::next(at);
    }
    std::weak_ptr<SharedContent>& entry = held_[{message_id, version}];
    if (std::shared_ptr<SharedContent> content = entry.lock(); content && !content->read()->failed()) {
        // A reader does not wait behind a later line for a read another reader began there.
        content->read()->hurry(turn);
        return content;
    }
    // None, or one whose read failed (its readers end short): this reader reads it anew.
    if (!gate_.share(bytes)) {
        held_.erase({message_id, version});
        return nullptr;
    }
    try {
        auto content = std::make_shared<SharedContent>(
            gate_, bytes,
            ListRead<pqxx::result>::start(
                [message_id](DbScope& scope) { return read_message_content(scope, MessageId{message_id}); }, nullptr,
                turn));
        entry = content;
        return content;
    } catch (...) {
        // Not started: its share goes back at once.
        gate_.share_back(bytes);
        held_.erase({message_id, version});
        throw;
    }
}

}  // namespace irvo::storage
