// What the dictionary's tests share: reading the error a call raises, a
// dictionary to work on, an item that hears renumbering, and a concrete
// record mapper. Included by tests only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ll/values/qxllBcd.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdRecordMapperDescriptorBase.h"

inline std::string u8(std::u16string_view s) {
    return qxUtf16ToUtf8(s);
}

// Code and text of the engine exception a call raises.
inline std::pair<uint32_t, std::string> engineError(const std::function<void()>& call) {
    try {
        call();
    } catch (const EqxBaseException& e) {
        return {e.GetErrorCode(), u8(e.GetErrorString())};
    }
    return {0, "(nothing raised)"};
}

// Code and the text the user sees of the engine exception a call raises:
// the message without the product prefix and the code.
inline std::pair<uint32_t, std::string> engineMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const EqxBaseException& e) {
        std::string text = u8(e.Message());
        text = text.substr(text.find(": ") + 2);
        return {e.GetErrorCode(), text.substr(0, text.rfind(" ["))};
    }
    return {0, "(nothing raised)"};
}

// A field's value read back as a variant equals the one written: numbers by
// value, BCDs by their text, bytes and text as they are.
inline void expectSameFieldValue(const TqxVariant& aBack, const TqxVariant& aWant) {
    if (aWant.VarType() == TqxVarType::Bcd)
        EXPECT_EQ(BcdToStr(aBack.Get<TBcd>()), BcdToStr(aWant.Get<TBcd>()));
    else if (aWant.VarType() == TqxVarType::Date)
        EXPECT_EQ(aBack.AsDateTime().days, aWant.AsDateTime().days);
    else if (aWant.IsOrdinal() || aWant.IsFloat() || aWant.VarType() == TqxVarType::Currency)
        EXPECT_EQ(aBack.AsDouble(), aWant.AsDouble());
    else if (aWant.VarType() == TqxVarType::Bytes)
        EXPECT_EQ(aBack.Get<TqxVariant::TBytes>(), aWant.Get<TqxVariant::TBytes>());
    else
        EXPECT_EQ(u8(aBack.AsString()), u8(aWant.AsString()));
}

// A fresh data dictionary with every dictionary class registered.
class TqxDictionaryTest : public ::testing::Test {
protected:
    void SetUp() override { qxRegisterDataDictionaryClasses(); }
    TqxDataDictionary dictionary;
};

// A dictionary item that joins the renumbering list of its fields or files
// descriptor, records what it hears, and refuses (qxeObjectInUse) any change of the
// number in refuse. Fields unless told otherwise.
class TqxNumberListener : public TqxDictionaryItem {
    QX_CLASS(TqxNumberListener, TqxDictionaryItem)

public:
    enum TqxHeard { nlFields, nlFiles };

    explicit TqxNumberListener(TqxPersistent* aParent, TqxHeard aHeard = nlFields)
        : TqxDictionaryItem(aParent), nlHeard(aHeard) {
        if (nlHeard == nlFields)
            diAddFieldChangeNotify();
        else
            diAddFileChangeNotify();
    }
    ~TqxNumberListener() override {
        if (nlHeard == nlFields)
            diRemoveFieldChangeNotify();
        else
            diRemoveFileChangeNotify();
    }
    void diFieldNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) override {
        Hear(aBefore, aOld, aNew);
    }
    void diFileNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) override {
        Hear(aBefore, aOld, aNew);
    }

    struct Call {
        bool before;
        int32_t old, now;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    int32_t refuse = -2;

private:
    void Hear(bool aBefore, int32_t aOld, int32_t aNew) {
        if (aBefore && aOld == refuse)
            throw EqxBaseException(qxeObjectInUse);
        calls.push_back({aBefore, aOld, aNew});
    }

    TqxHeard nlHeard;
};

// A record mapper as the concrete ones are made: its body continues the
// base's after the version with a list of target names.
class TqxTargetsRecordMapper : public TqxBaseRecordMapperDescriptor {
    QX_CLASS(TqxTargetsRecordMapper, TqxBaseRecordMapperDescriptor)

public:
    std::vector<std::u16string> targets;

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override {
        TqxBaseRecordMapperDescriptor::SaveToWriter(aWriter, aClientVersion);
        aWriter.WriteListBegin();
        for (const auto& target : targets)
            aWriter.WriteString(target);
        aWriter.WriteListEnd();
    }
    void LoadFromReader(TqxReader& aReader) override {
        TqxBaseRecordMapperDescriptor::LoadFromReader(aReader);
        targets.clear();
        aReader.ReadListBegin();
        while (!aReader.EndOfList())
            targets.push_back(aReader.ReadString());
        aReader.ReadListEnd();
    }
};
