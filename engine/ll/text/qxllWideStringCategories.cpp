/*
 * Turns a stream of category records into range lists, derives from them a paged lookup of bit
 * sets, and answers category questions about UTF-16 code units from those pages. Loading works on
 * local copies and moves them into the table as its last step, so the queries see the old content
 * or the new, never a mix left by a failed load. The free functions at the end share one table,
 * filled on first use behind a padlock and read without locking once its flag is set.
 */
#include "engine/ll/text/qxllWideStringCategories.h"

#include <cstring>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"

namespace {

// Size of a record's header: the ordinal and the range count.
constexpr size_t kRecordHeaderSize = 5;
// Size of one range: low and high.
constexpr size_t kRangeSize = 8;
constexpr int32_t kMaxCodePoint = 0x10FFFF;

[[noreturn]] void refuse(const char* aWhat, size_t aOffset) {
    throw EqxCharacterCategoriesException(
        qxeIncompatibleStream, "Unicode category data: %s at offset %zu", aWhat, aOffset);
}

} // namespace

void TqxCharacterCategoryTable::LoadFromStream(TStream& aStream) {
    const int64_t position = aStream.Position();
    const int64_t size = aStream.Size();
    const int64_t remaining = size > position ? size - position : 0;
    if (remaining > INT32_MAX)
        refuse("more data than a resource holds", 0);
    std::vector<uint8_t> data(static_cast<size_t>(remaining));
    if (!data.empty())
        aStream.ReadBuffer(data.data(), static_cast<int32_t>(data.size()));

    // Every record is checked before the table changes.
    std::array<std::vector<TqxRange>, qxCharacterCategoryCount> ranges = ranges_;
    size_t offset = 0;
    while (offset < data.size()) {
        // The loop condition keeps offset below the size, so this unsigned subtraction can't wrap.
        if (data.size() - offset < kRecordHeaderSize)
            refuse("a record header cut short", offset);
        const uint8_t ordinal = data[offset];
        if (ordinal >= qxCharacterCategoryCount)
            refuse("a category ordinal above 54", offset);
        const int32_t count = int32_t(qxGetLE32(&data[offset + 1]));
        offset += kRecordHeaderSize;
        // This must come before the list is allocated, as the count sizes it. The sign is tested
        // first because the cast would turn -1 into a huge value, and the product is taken in 64
        // bits so that it can't wrap. A count of 2 with 8 bytes left gives 16 > 8 and is refused.
        // The reported offset is that of the count field.
        if (count < 0 || uint64_t(count) * kRangeSize > data.size() - offset)
            refuse("a range count that runs past the data", offset - 4);
        std::vector<TqxRange> list(static_cast<size_t>(count));
        for (TqxRange& range : list) {
            range.low = int32_t(qxGetLE32(&data[offset]));
            range.high = int32_t(qxGetLE32(&data[offset + 4]));
            if (range.low < 0 || range.high > kMaxCodePoint || range.low > range.high)
                refuse("a range outside 0..0x10FFFF or with its low above its high", offset);
            offset += kRangeSize;
        }
        ranges[ordinal] = std::move(list);
    }

    // The pages are made from the final range lists, so that a record that
    // replaced an earlier one of its category leaves none of its bits.
    std::array<std::unique_ptr<TPage>, 256> pages;
    // The inner loop stops at 0xFFFF: a range 0xFFF0..0x10010 enters 16 characters here, while its
    // full extent stays in the range list.
    for (int category = 0; category < qxCharacterCategoryCount; ++category)
        for (const TqxRange& range : ranges[size_t(category)])
            for (int32_t c = range.low; c <= range.high && c <= 0xFFFF; ++c) {
                auto& page = pages[size_t(c >> 8)];
                if (!page)
                    page = std::make_unique<TPage>();
                (*page)[size_t(c & 0xFF)].Include(static_cast<TqxCharacterCategory>(category));
            }
    // What can throw, reading and allocating included, is done by now. Moving these arrays doesn't
    // throw, so lists and pages change together.
    ranges_ = std::move(ranges);
    pages_ = std::move(pages);
}

TqxCharacterCategories TqxCharacterCategoryTable::CategoriesOf(char16_t aChar) const {
    const auto& page = pages_[size_t(aChar >> 8)];
    return page ? (*page)[size_t(aChar & 0xFF)] : TqxCharacterCategories{};
}

bool TqxCharacterCategoryTable::CharInCategories(char16_t aChar,
                                                 const TqxCharacterCategories& aCategories) const {
    const auto& page = pages_[size_t(aChar >> 8)];
    if (!page)
        return false;
    const TqxCharacterCategories& own = (*page)[size_t(aChar & 0xFF)];
    // One shared bit in any byte is enough, so an empty set matches no character.
    for (size_t i = 0; i < sizeof own.bits; ++i)
        if (own.bits[i] & aCategories.bits[i])
            return true;
    return false;
}

size_t TqxCharacterCategoryTable::PageCount() const {
    size_t n = 0;
    for (const auto& page : pages_)
        n += page != nullptr;
    return n;
}

std::unique_ptr<TStream> qxOpenCategoriesResource() {
    // The stream's constructor takes a mutable pointer, but the array is const, so the stream must
    // not be written to.
    return std::make_unique<TqxStaticMemoryStream>(const_cast<uint8_t*>(qxCategoriesResourceData),
                                                   int64_t(qxCategoriesResourceSize));
}

namespace {

struct TLoadedTable {
    TqxPadlock padlock;
    std::atomic<bool> loaded{false};
    TqxCharacterCategoryTable table;
};

TLoadedTable& loadedTable() {
    static TLoadedTable instance;
    return instance;
}

} // namespace

const TqxCharacterCategoryTable& qxCharacterCategoryTable() {
    TLoadedTable& state = loadedTable();
    // The acquire load pairs with the release store below: a thread that sees true also sees the
    // filled table.
    if (!state.loaded.load(std::memory_order_acquire)) {
        TqxPadlockGuard guard(state.padlock);
        // Another thread may have finished loading while this one waited. Relaxed order suffices,
        // since the padlock already orders the two.
        if (!state.loaded.load(std::memory_order_relaxed)) {
            std::unique_ptr<TStream> resource = qxOpenCategoriesResource();
            state.table.LoadFromStream(*resource);
            state.loaded.store(true, std::memory_order_release);
        }
    }
    return state.table;
}

bool qxCharInCategories(char16_t aChar, const TqxCharacterCategories& aCategories) {
    return qxCharacterCategoryTable().CharInCategories(aChar, aCategories);
}
