// Small types shared by every engine subsystem.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

// The identity of an engine object or a session. It is a 32-bit id handed out
// by the registry of live engine objects, never an address: the original
// used the object's address, which does not fit in 32 bits here.
using TqxBaseID = uint32_t;
using TqxSessionID = uint32_t;

// Block sizes of the allocator's block pools and of table files, in stored
// order. A table file takes only the first five (TqxBlockSize); the 4 MB
// blocks serve memory only.
enum TqxBlockSizeAll : uint8_t { qxbs4k, qxbs8k, qxbs16k, qxbs32k, qxbs64k, qxbs4M };
using TqxBlockSize = TqxBlockSizeAll;

inline constexpr int qxBlockSizeCount = 6;
inline constexpr TqxBlockSizeAll qxbsLastTableBlockSize = qxbs64k;

// log2 of the bytes of a block size.
constexpr uint32_t qxBlockSizeShift(TqxBlockSizeAll size) {
    constexpr uint8_t kShifts[qxBlockSizeCount] = {12, 13, 14, 15, 16, 22};
    return kShifts[size];
}

// Bytes of a block size: 4096 to 4194304.
constexpr uint32_t qxBlockSizeBytes(TqxBlockSizeAll size) {
    return uint32_t{1} << qxBlockSizeShift(size);
}

// A thread priority, -15 to 15; the named values are registered as integer
// constants of the type "TqxThreadPriority" (qxllThread.h), so that settings
// can be written and read by name.
using TqxThreadPriority = int32_t;
inline constexpr TqxThreadPriority qxtpIdle = -15;
inline constexpr TqxThreadPriority qxtpLowest = -2;
inline constexpr TqxThreadPriority qxtpBelowNormal = -1;
inline constexpr TqxThreadPriority qxtpNormal = 0;
inline constexpr TqxThreadPriority qxtpAboveNormal = 1;
inline constexpr TqxThreadPriority qxtpHighest = 2;

using TqxByteArray = std::vector<uint8_t>;

// A GUID as the operating system lays it out.
struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};
};

// A set of the values of an enumeration with N members (0 to N - 1, N <= 64).
template <class E, int N>
class TqxSet {
    static_assert(N > 0 && N <= 64);

public:
    constexpr TqxSet() = default;
    constexpr TqxSet(std::initializer_list<E> items) {
        for (E e : items)
            Include(e);
    }
    static constexpr TqxSet FromBits(uint64_t bits) {
        TqxSet s;
        s.bits_ = bits & kAll;
        return s;
    }

    constexpr bool Contains(E e) const { return (bits_ >> Bit(e)) & 1; }
    constexpr TqxSet& Include(E e) {
        bits_ |= uint64_t(1) << Bit(e);
        return *this;
    }
    constexpr TqxSet& Exclude(E e) {
        bits_ &= ~(uint64_t(1) << Bit(e));
        return *this;
    }
    constexpr bool Empty() const { return bits_ == 0; }
    // Bit i stands for the member with ordinal i.
    constexpr uint64_t Bits() const { return bits_; }

    friend constexpr TqxSet operator+(TqxSet a, TqxSet b) { return FromBits(a.bits_ | b.bits_); }
    friend constexpr TqxSet operator*(TqxSet a, TqxSet b) { return FromBits(a.bits_ & b.bits_); }
    friend constexpr TqxSet operator-(TqxSet a, TqxSet b) { return FromBits(a.bits_ & ~b.bits_); }
    friend constexpr bool operator==(const TqxSet&, const TqxSet&) = default;

private:
    static constexpr uint64_t kAll = N == 64 ? ~uint64_t(0) : (uint64_t(1) << N) - 1;
    static constexpr unsigned Bit(E e) { return static_cast<unsigned>(e); }
    uint64_t bits_ = 0;
};

// ---- Session notifications -------------------------------------------------

// A party that wants to hear when a session's connection goes away.
class IqxSessionNotifier {
public:
    virtual ~IqxSessionNotifier() = default;
    // The session was disconnected.
    virtual void Disconnected() = 0;
};
using IqxSessionNotifierPtr = std::shared_ptr<IqxSessionNotifier>;

// The handle of a registration: the notifications object's identity, the
// item's identity, the item's tick count, and the exclusive-or of the three
// (16 bytes, the size of a GUID). Registering nothing gives the all-zero
// handle.
struct TqxSessionNotifierHandle {
    uint32_t snhNotifications = 0;
    uint32_t snhItem = 0;
    uint32_t snhTickCount = 0;
    uint32_t snhCheck = 0;
    bool operator==(const TqxSessionNotifierHandle&) const = default;
};
static_assert(sizeof(TqxSessionNotifierHandle) == 16);

// A session's list of notifiers.
class IqxSessionNotifications {
public:
    virtual TqxSessionNotifierHandle RegisterNotifier(IqxSessionNotifierPtr aNotifier) = 0;
    // A stale, forged or foreign handle is ignored.
    virtual void UnregisterNotifier(const TqxSessionNotifierHandle& aHandle) = 0;

protected:
    ~IqxSessionNotifications() = default;
};
