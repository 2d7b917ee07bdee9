// A scratch buffer that lives on the stack when it is small enough.
#pragma once

#include <cstddef>
#include <memory>

// aCount elements, uninitialised: inside the object when N suffice, else on
// the heap. For short-lived buffers in hot paths (decoded text, built keys).
template <class T, size_t N>
class TqxStackBuffer {
public:
    explicit TqxStackBuffer(size_t aCount) : size_(aCount) {
        if (aCount > N) {
            heap_ = std::make_unique_for_overwrite<T[]>(aCount);
            data_ = heap_.get();
        }
    }
    TqxStackBuffer(const TqxStackBuffer&) = delete;
    TqxStackBuffer& operator=(const TqxStackBuffer&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    // In elements.
    size_t size() const { return size_; }

private:
    T stack_[N];
    std::unique_ptr<T[]> heap_;
    T* data_ = stack_;
    size_t size_;
};
