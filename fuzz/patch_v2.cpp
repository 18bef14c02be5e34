// Fuzz target: a PATCH_V2 text from a model reply, parsed and applied to a small workspace. No
// block may touch anything outside the workspace; failures of files it may legitimately meet
// (not UTF-8, a folder where a file is needed) are thrown as runtime errors.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "fuzz/fuzz_workspace.h"
#include "tarvel/codeedit/codeedit.h"
#include "tarvel/codeedit/patch_v2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const irvo::fuzz::FuzzWorkspace workspace;
    const std::string_view patch(reinterpret_cast<const char*>(data), size);
    (void)irvo::codeedit::parse_patch_v2(patch);
    workspace.reset();
    try {
        (void)irvo::codeedit::apply_patch_v2(workspace.root().string(), patch);
    } catch (const std::runtime_error&) {
        // a file that cannot be read or written as the block asks
    }
    return 0;
}
