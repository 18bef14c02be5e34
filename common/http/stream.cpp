/*
 * Runs a stream's producer to its end against a writer that gathers the chunks in memory, and
 * answers them joined in order.
 */
#include "common/http/stream.h"

namespace irvo {
namespace {

class CollectingWriter : public StreamWriter {
public:
    void write(std::string_view chunk) override { text_.append(chunk); }
    bool client_gone() override { return false; }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

}  // namespace

std::string collect_stream(const StreamProducer& producer) {
    CollectingWriter writer;
    producer(writer);
    return writer.take();
}

}  // namespace irvo
