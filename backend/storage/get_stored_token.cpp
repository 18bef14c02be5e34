/*
 * Returns what get_stored_token_answer gives, with nothing added or changed.
 */
#include "backend/storage/storage.h"

namespace irvo::storage {

Json get_stored_token() {
    return get_stored_token_answer();
}

}  // namespace irvo::storage
