#pragma once

#include <cstddef>
#include <semaphore>

namespace irvo {

// Lets at most a fixed number of runs of one kind (conversions, video encodings) go on at once;
// further callers wait for a free slot.
class ProcessSlots {
public:
    explicit ProcessSlots(std::ptrdiff_t count) : free_(count) {}
    ProcessSlots(const ProcessSlots&) = delete;
    ProcessSlots& operator=(const ProcessSlots&) = delete;

    // One slot, held until the object ends.
    class Held {
    public:
        explicit Held(ProcessSlots& slots) : slots_(slots) { slots_.free_.acquire(); }
        ~Held() { slots_.free_.release(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        ProcessSlots& slots_;
    };

private:
    std::counting_semaphore<> free_;
};

}  // namespace irvo
