// The list of node pointers a node holds: the terms, factors, condition
// terms or factors of an expression, the items of a node list. Nearly
// every such list holds a single node, which lies inside the list itself;
// a second node moves them all to a block of the C heap, grown by doubling
// as a vector's (a list of many rows grows in memory the heap keeps
// mapped). The list takes as much room as a std::vector and offers the
// part of its interface the nodes use (iterators are plain pointers).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <type_traits>

template <class T>
class TqxSqlPtrList {
    static_assert(std::is_pointer_v<T>);

public:
    using value_type = T;
    using size_type = size_t;
    using iterator = T*;
    using const_iterator = const T*;

    TqxSqlPtrList() noexcept : data_(&single_) {}
    TqxSqlPtrList(std::initializer_list<T> aItems) : TqxSqlPtrList() {
        for (T item : aItems)
            push_back(item);
    }
    TqxSqlPtrList(const TqxSqlPtrList& aOther) : TqxSqlPtrList() { *this = aOther; }
    TqxSqlPtrList& operator=(const TqxSqlPtrList& aOther) {
        if (this != &aOther) {
            clear();
            reserve(aOther.size_);
            std::memcpy(static_cast<void*>(data_), aOther.data_, aOther.size_ * sizeof(T));
            size_ = aOther.size_;
        }
        return *this;
    }
    TqxSqlPtrList(TqxSqlPtrList&& aOther) noexcept : TqxSqlPtrList() { swap(aOther); }
    TqxSqlPtrList& operator=(TqxSqlPtrList&& aOther) noexcept {
        swap(aOther);
        return *this;
    }
    ~TqxSqlPtrList() {
        if (data_ != &single_)
            std::free(data_);
    }

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    size_t capacity() const noexcept { return capacity_; }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }

    T& operator[](size_t aIndex) noexcept { return data_[aIndex]; }
    const T& operator[](size_t aIndex) const noexcept { return data_[aIndex]; }
    T& at(size_t aIndex) {
        if (aIndex >= size_)
            throw std::out_of_range("TqxSqlPtrList::at");
        return data_[aIndex];
    }
    const T& at(size_t aIndex) const { return const_cast<TqxSqlPtrList*>(this)->at(aIndex); }
    T& front() noexcept { return data_[0]; }
    T& back() noexcept { return data_[size_ - 1]; }
    const T& front() const noexcept { return data_[0]; }
    const T& back() const noexcept { return data_[size_ - 1]; }

    void push_back(T aItem) {
        if (size_ == capacity_)
            grow(size_ + 1);
        data_[size_++] = aItem;
    }
    void pop_back() noexcept { --size_; }
    // The room of the list is kept.
    void clear() noexcept { size_ = 0; }
    void reserve(size_t aCount) {
        if (aCount > capacity_)
            grow(aCount);
    }
    void resize(size_t aCount, T aItem = nullptr) {
        reserve(aCount);
        for (size_t i = size_; i < aCount; ++i)
            data_[i] = aItem;
        size_ = uint32_t(aCount);
    }

    T* insert(const T* aAt, T aItem) {
        const size_t at = size_t(aAt - data_);
        push_back(aItem);
        std::rotate(data_ + at, data_ + size_ - 1, data_ + size_);
        return data_ + at;
    }
    T* erase(const T* aAt) noexcept { return erase(aAt, aAt + 1); }
    T* erase(const T* aFirst, const T* aLast) noexcept {
        T* first = data_ + (aFirst - data_);
        T* last = data_ + (aLast - data_);
        std::move(last, end(), first);
        size_ -= uint32_t(last - first);
        return first;
    }

    void swap(TqxSqlPtrList& aOther) noexcept {
        // An item held inside a list stays inside it: the items are copied.
        const bool mine = data_ == &single_;
        const bool theirs = aOther.data_ == &aOther.single_;
        std::swap(single_, aOther.single_);
        std::swap(data_, aOther.data_);
        std::swap(size_, aOther.size_);
        std::swap(capacity_, aOther.capacity_);
        if (mine)
            aOther.data_ = &aOther.single_;
        if (theirs)
            data_ = &single_;
    }

    friend bool operator==(const TqxSqlPtrList& aLeft, const TqxSqlPtrList& aRight) noexcept {
        return aLeft.size_ == aRight.size_ && std::equal(aLeft.begin(), aLeft.end(), aRight.begin());
    }

private:
    void grow(size_t aNeed) {
        size_t capacity = std::max<size_t>(capacity_ * 2, 4);
        capacity = std::max(capacity, aNeed);
        T* data = static_cast<T*>(std::malloc(capacity * sizeof(T)));
        if (!data)
            throw std::bad_alloc();
        std::memcpy(static_cast<void*>(data), data_, size_ * sizeof(T));
        if (data_ != &single_)
            std::free(data_);
        data_ = data;
        capacity_ = uint32_t(capacity);
    }

    T* data_;
    uint32_t size_ = 0;
    uint32_t capacity_ = 1;
    T single_ = nullptr;
};
