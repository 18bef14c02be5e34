#pragma once

#include "common/files/files.h"

namespace irvo::test {

// A fresh folder under the temporary folder ($TMPDIR or /tmp), removed with its contents when
// the object ends.
class TempFolder : public TempDirectory {
public:
    TempFolder() : TempDirectory("irvo-test-") {}
};

}  // namespace irvo::test
