#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/http/stream.h"

namespace irvo::test {

// Runs a streamed response's producer in process and answers all it wrote. Its client never goes
// away.
inline std::string collect_stream(const StreamProducer& producer) {
    class Collecting : public StreamWriter {
    public:
        void write(std::string_view chunk) override { text.append(chunk); }
        bool client_gone() override { return false; }
        std::string text;
    };
    Collecting writer;
    producer(writer);
    return std::move(writer.text);
}

}  // namespace irvo::test
