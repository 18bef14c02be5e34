/*
 * Loads the back end behind a C-named entry point, turning exceptions into a log line and a null
 * pointer.
 */
#include <exception>
#include <string>

#include "tarvel/app/app.h"
#include "common/http/application.h"
#include "common/log.h"
#include "common/tarvel_entry.h"

// The caller must check for null.
extern "C" __attribute__((visibility("default"))) irvo::Application* tarvel_load() {
    try {
        return &irvo::app::load_backend();
    } catch (const std::exception& error) {
        irvo::log_error_line(std::string("Back end failed to load: ") + error.what());
    } catch (...) {
        irvo::log_error_line("Back end failed to load: unknown failure");
    }
    return nullptr;
}
