/*
 * Logs how to store a cloud key; it checks for none itself.
 */
#include "tarvel/core/core.h"
#include "common/log.h"

namespace irvo::core {

void tell_missing_cloud_key() {
    log_line("[CLOUD] No cloud key is stored: store it with bash scripts/set-cloud-key.sh (no restart needed)");
}

}  // namespace irvo::core
