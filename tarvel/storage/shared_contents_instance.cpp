#include "tarvel/storage/shared_content.h"

namespace irvo::storage {

SharedContents& shared_contents() {
    // Never destroyed: a reader still held when the process exits gives its content back.
    static SharedContents* const contents = new SharedContents(list_reader_gate());
    return *contents;
}

}  // namespace irvo::storage
