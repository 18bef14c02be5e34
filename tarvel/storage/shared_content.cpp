#include "tarvel/storage/shared_content.h"

namespace irvo::storage {

SharedContent::~SharedContent() {
    read_->cancel();  // no reader is left to wait for it
    gate_.share_back(bytes_);
}

}  // namespace irvo::storage
