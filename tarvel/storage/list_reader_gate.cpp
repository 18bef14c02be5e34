#include <string>

#include "common/http/http_error.h"
#include "tarvel/storage/storage_internal.h"

namespace irvo::storage {

ListReaderGate::ListReaderGate(std::size_t held_bytes, std::size_t reader_bytes, int openings,
                               std::chrono::seconds retry_after)
    : capacity_(held_bytes), reader_bytes_(reader_bytes), openings_(openings), retry_after_(retry_after) {}

std::unique_ptr<ListReaderGate::Reader> ListReaderGate::enter() {
    const std::string again = " Try again in " + std::to_string(retry_after_.count()) + " s.";
    int opening = opening_.load();
    do {
        if (opening >= openings_) {
            throw service_unavailable("Too many message lists being opened at once: at most " +
                                          std::to_string(openings_) + " at a time." + again,
                                      retry_after_);
        }
    } while (!opening_.compare_exchange_weak(opening, opening + 1));
    std::size_t reserved = reserved_.load();
    do {
        if (reserved + reader_bytes_ > capacity_) {
            --opening_;
            throw service_unavailable("Too many message lists being read at once: their readers hold at most " +
                                          std::to_string(capacity_ >> 20) + " MiB, " +
                                          std::to_string(reader_bytes_ >> 10) + " KiB each (" +
                                          std::to_string(capacity_ / reader_bytes_) + " readers)." + again,
                                      retry_after_);
        }
    } while (!reserved_.compare_exchange_weak(reserved, reserved + reader_bytes_));
    return std::make_unique<Reader>(*this);
}

ListReaderGate::Reader::~Reader() {
    opened();
    gate_.held_ -= held_;
    gate_.reserved_ -= gate_.reader_bytes_;
}

void ListReaderGate::Reader::hold(std::size_t bytes) {
    gate_.held_ += bytes;
    gate_.held_ -= held_;
    held_ = bytes;
}

void ListReaderGate::Reader::opened() {
    if (opening_) {
        opening_ = false;
        --gate_.opening_;
    }
}

}  // namespace irvo::storage
