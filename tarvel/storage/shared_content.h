#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "tarvel/storage/list_read.h"
#include "tarvel/storage/storage_internal.h"

namespace irvo::storage {

// A long message's content, read whole once (read_message_content) for the list readers that are
// at it, and held while any of them writes it: its bytes are counted once under the list reader
// gate, not once per reader, and each reader reads it in proportion to what it writes.
class SharedContent {
public:
    // Counted as `bytes` under `gate` (the caller has counted them), given back when it goes.
    SharedContent(ListReaderGate& gate, std::size_t bytes, std::shared_ptr<ListRead<pqxx::result>> read)
        : gate_(gate), bytes_(bytes), read_(std::move(read)) {}
    ~SharedContent();
    SharedContent(const SharedContent&) = delete;
    SharedContent& operator=(const SharedContent&) = delete;

    // Its read: one row, the content, once done; no row when the message is gone.
    const std::shared_ptr<ListRead<pqxx::result>>& read() const { return read_; }

private:
    ListReaderGate& gate_;
    const std::size_t bytes_;
    const std::shared_ptr<ListRead<pqxx::result>> read_;
};

// The contents that list readers share, by message and row version.
class SharedContents {
public:
    explicit SharedContents(ListReaderGate& gate) : gate_(gate) {}
    SharedContents(const SharedContents&) = delete;
    SharedContents& operator=(const SharedContents&) = delete;

    // The content of the message `message_id` at the row version `version`, `bytes` long, as other
    // readers hold it, or else read anew when the gate has room for it, in the line of `turn` (a
    // read others began in a later line is hurried into it); null when it has none.
    std::shared_ptr<SharedContent> take(std::int64_t message_id, std::int64_t version, std::size_t bytes,
                                        ListTurn turn);

private:
    ListReaderGate& gate_;
    std::mutex mutex_;  // guards held_
    std::map<std::pair<std::int64_t, std::int64_t>, std::weak_ptr<SharedContent>> held_;
};

// The process's shared contents, under list_reader_gate().
SharedContents& shared_contents();

}  // namespace irvo::storage
