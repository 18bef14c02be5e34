#include "backend/core/core.h"
#include "common/http/application.h"

namespace irvo::core {

Application& load_backend() {
    static Application app;
    return app;
}

}  // namespace irvo::core
