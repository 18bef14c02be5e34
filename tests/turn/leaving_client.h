#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http/stream.h"

namespace irvo::turn::test {

// A client that goes away at the first chunk starting with `at`: that chunk and every later one
// fail as a gone client's do. `chunks` holds what it took before; `after_leaving` counts the
// writes that met it gone (1 when the turn stops sending once it has gone).
class LeavesAt : public StreamWriter {
public:
    explicit LeavesAt(std::string at) : at_(std::move(at)) {}
    void write(std::string_view chunk) override {
        if (gone_ || chunk.starts_with(at_)) {
            gone_ = true;
            ++after_leaving;
            throw ClientDisconnected();
        }
        chunks.emplace_back(chunk);
    }
    bool client_gone() override { return gone_; }
    std::vector<std::string> chunks;
    int after_leaving = 0;

private:
    std::string at_;
    bool gone_ = false;
};

}  // namespace irvo::turn::test
