/*
 * Keeps components in display name order and writes or reads the settings of all of them as one
 * stream. Saving gives each named component a length and a block of its own; loading reads the
 * format number first and then either finds components by name through a sorted index or, for
 * format 1, takes them in the order of the stored name list. Settings are applied as they are
 * read, so an error partway leaves the components before it with their new values.
 */
#include "engine/ll/containers/qxllIterationList.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/components/qxllComponent.h"
#include "engine/ll/containers/qxllStreams.h"

// The settings stream of a set of components (format 2; format 1 is read
// only):
//   integer 2, vaList,
//   per named component: string Name, 64-bit integer L, L bytes of its own
//   stream (TqxComponent::SaveSettingsToStream),
//   vaNull
// Format 1: integer 1, a string of the component names one per line, then each
// component's own stream in that order, without lengths.

namespace {

constexpr int32_t kSetFormat1 = 1;
constexpr int32_t kSetFormat2 = 2;

[[noreturn]] void raiseIncompatibleStream() {
    throw EqxComponentException(qxeIncompatibleStream);
}

// The lines of a text (CR, LF or CR LF); a final line break ends the last line.
std::vector<std::u16string> splitLines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            lines.emplace_back(text.substr(start, i - start));
            // Takes CR LF as one break; otherwise the LF would add an empty line.
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    // Only a last line without a break is left here: "Beta\r\nAlpha\r\n" gives two lines, not
    // three.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

} // namespace

const TqxIterationList::ClassRefType& TqxIterationList::StaticClass() {
    static const ClassRefType meta(u"TqxIterationList", nullptr,
                                   ClassRefType::FactoryFor<TqxIterationList>());
    return meta;
}

int8_t TqxIterationList::Compare(const void* aItem1, const void* aItem2) const {
    const auto* a = static_cast<const TqxComponent*>(aItem1);
    const auto* b = static_cast<const TqxComponent*>(aItem2);
    const int byName = qxCompareStringLocaleI(a->DisplayName(), b->DisplayName());
    // Reduced to -1 or 1 because the result is an int8_t, in which a larger value could lose its
    // sign or become 0. The order depends on display names, so they must not change while the
    // components are in the list.
    if (byName != 0)
        return byName < 0 ? -1 : 1;
    return TqxSortedList::Compare(aItem1, aItem2);
}

// A refused component leaves the list as it was, so the result must be tested for -1 before it is
// used as an index.
int32_t TqxIterationList::Add(void* aItem) {
    if (!AcceptComponent(static_cast<TqxComponent*>(aItem)))
        return -1;
    return TqxSortedList::Add(aItem);
}

void TqxIterationList::SaveSettingsToStream(TqxWriter& aWriter) {
    aWriter.WriteInteger(kSetFormat2);
    aWriter.WriteListBegin();
    for (int32_t i = 0; i < Count(); ++i) {
        TqxComponent* component = Items(i);
        // An entry is found again by its name, so a component without one is left out.
        if (component->Name().empty())
            continue;
        // The length stands before the data, so the component is written to memory first to learn
        // its size.
        TqxMemoryStream own;
        {
            TqxWriter ownWriter(own);
            component->SaveSettingsToStream(ownWriter);
            // Size and Memory are read below and would miss whatever is still in the writer's
            // buffer.
            ownWriter.FlushBuffer();
        }
        aWriter.WriteString(component->Name());
        aWriter.WriteInteger(static_cast<int64_t>(own.Size()));
        aWriter.Write(own.Memory(), static_cast<int32_t>(own.Size()));
    }
    aWriter.WriteListEnd();
}

void TqxIterationList::LoadSetttingsFromStream(TqxReader& aReader) {
    const int32_t format = aReader.ReadInteger();
    if (format == kSetFormat2) {
        std::vector<std::pair<std::u16string_view, TqxComponent*>> byName;
        for (int32_t i = 0; i < Count(); ++i)
            if (!Items(i)->Name().empty())
                byName.emplace_back(Items(i)->Name(), Items(i));
        // Must use the same comparison as the lower_bound below, or the search could miss names
        // that are there.
        std::sort(byName.begin(), byName.end(), [](const auto& a, const auto& b) {
            return qxCompareNamesIC(a.first, b.first) < 0;
        });
        aReader.ReadListBegin();
        while (!aReader.EndOfList()) {
            const std::u16string name = aReader.ReadString();
            const int32_t length = aReader.ReadInteger();
            // A negative length would skip backwards, a huge one allocate
            // without bound: both are refused before use.
            if (length < 0 || length > aReader.Remaining())
                raiseIncompatibleStream();
            const auto pos = std::lower_bound(byName.begin(), byName.end(), name,
                                              [](const auto& e, std::u16string_view n) {
                                                  return qxCompareNamesIC(e.first, n) < 0;
                                              });
            if (pos != byName.end() && qxCompareNamesIC(pos->first, name) == 0) {
                // The component reads from a copy of exactly its own bytes: it cannot run into the
                // next entry, and bytes it leaves unread do not upset the outer reader.
                TqxMemoryStream own;
                own.SetSize(length);
                aReader.Read(own.Memory(), length);
                own.SetPosition(0);
                TqxReader ownReader(own);
                pos->second->LoadSettingsFromStream(ownReader);
            } else {
                // Skips an entry whose component is not in the list, in pieces: a length of 10000
                // is read as 4096, 4096 and 1808 bytes.
                uint8_t scratch[4096];
                for (int32_t left = length; left > 0;) {
                    const int32_t chunk = std::min<int32_t>(left, sizeof scratch);
                    aReader.Read(scratch, chunk);
                    left -= chunk;
                }
            }
        }
        aReader.ReadListEnd();
    } else if (format == kSetFormat1) {
        const std::vector<std::u16string> names = splitLines(aReader.ReadString());
        for (const auto& name : names) {
            TqxComponent* found = nullptr;
            for (int32_t i = 0; i < Count() && !found; ++i)
                if (Items(i)->Name() == name)
                    found = Items(i);
            // Without a length there is no telling where the next component's data would begin, so
            // an unknown name cannot be skipped as in format 2.
            if (found == nullptr)
                raiseIncompatibleStream();
            // Reads straight from the shared reader, so each component must consume exactly its
            // own data for the next one to start at the right place.
            found->LoadSettingsFromStream(aReader);
        }
    } else {
        raiseIncompatibleStream();
    }
}
