#include "tarvel/storage/storage_internal.h"

namespace irvo::storage {

ConversationWatches& conversation_watches() {
    // Never destroyed: a watch that outlives the process's static objects still finds it.
    static ConversationWatches* const watches = new ConversationWatches();
    return *watches;
}

}  // namespace irvo::storage
