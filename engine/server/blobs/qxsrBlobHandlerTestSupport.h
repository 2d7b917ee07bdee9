// What the BLOB handler tests share: a table of records with two BLOB fields
// over a real BLOB engine on a table file in the block cache, the cache table
// of a caching handler on a second file in the same cache, and one open
// transaction over both.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/server/blobs/qxsrBlobHandlerCaching.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

template <class T>
using TqxServerObjectPtr = std::unique_ptr<T, TqxServerObjectFree>;

// aEngine: the table's BLOB engine, "qx1xSimple" or "ma2uNckohgq".
class TqxBlobHandlerTest : public testing::TestWithParam<const char16_t*>,
                           public IqxBlobCacheSource {
protected:
    // The record's fields.
    static constexpr int32_t kId = 0;
    static constexpr int32_t kMemo = 1;
    static constexpr int32_t kData = 2;

    void SetUp() override {
        TimeoutSet(0, true);
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        table_.Create();
        TqxFieldsDescriptor& fields = *dictionary_.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
        fields.AddField(u"Data", u"", qxtBlob, 0, 0, false);
        TqxBaseBlobDescriptor* blobs = dictionary_.AddBlobDescriptor();
        blobs->SetBlobEngine(GetParam());
        if (std::u16string_view(GetParam()) != u"qx1xSimple")
            static_cast<TqxHeapBlobDescriptor*>(blobs)
                ->AddHeapDescriptor()
                ->AddBlockHeapDescriptor();
        engine_ = TqxBaseBlobEngine::CreateEngine(dictionary_, table_.Files(), trans());
        ASSERT_TRUE(engine_);
        table_.Commit();
        // The cache table's engines are made once, in a committed
        // transaction of their own; every later change goes through trans().
        cacheFile_.Create();
        const TqxDataDictionary& cache = qxBlobCacheDictionary();
        cacheRecords_ =
            TqxBaseRecordEngine::CreateEngine(cache, cacheFile_.Files(), cacheFile_.Trans());
        cacheBlobs_ =
            TqxBaseBlobEngine::CreateEngine(cache, cacheFile_.Files(), cacheFile_.Trans());
        cacheFile_.Commit();
    }
    void TearDown() override {
        cacheBlobs_.reset();
        cacheRecords_.reset();
        cacheFile_.Close();
        engine_.reset();
        table_.Close();
        // The storage's classes stay registered: they belong to the whole
        // test program, whose server suites register them once through the
        // server's registration and would find them gone (15414 at the next
        // table build).
    }

    std::unique_ptr<TqxBlobCache> CreateBlobCache(const TqxDataDictionary& aDictionary) override {
        EXPECT_EQ(&aDictionary, &qxBlobCacheDictionary());
        ++cachesMade_;
        return std::make_unique<TqxBlobCacheTable>(*cacheRecords_, *cacheBlobs_);
    }

    TqxBaseTransaction* trans() { return table_.Trans(); }
    // The innermost level rolled back as the server's transaction does it:
    // the engines drop what they cached of it first.
    void rollbackLevel() {
        engine_->Rollback(trans());
        cacheRecords_->Rollback(trans());
        cacheBlobs_->Rollback(trans());
        if (trans()->btTransLevelsTail->tlLevel > 0)
            trans()->Rollback();
        else
            table_.Rollback();
    }
    const TqxFieldsDescriptor& fields() const { return *dictionary_.FieldsDescriptor(); }

    TqxServerObjectPtr<TqxCachingBlobHandler> caching() {
        return TqxServerObjectPtr<TqxCachingBlobHandler>(
            TqxAbstractServerObject::Create<TqxCachingBlobHandler>(nullptr, *this, fields(),
                                                                   nullptr, *engine_));
    }

    // A BLOB of aContent made straight in the engine and committed.
    TqxBlobNr storedBlob(const std::string& aContent) {
        TqxBlobNr blobNr = 0;
        engine_->AddBlob(trans(), blobNr);
        engine_->Write(trans(), blobNr, 0, uint32_t(aContent.size()), aContent.data());
        table_.Commit();
        return blobNr;
    }
    // The BLOB as the engine has it.
    std::string stored(TqxBlobNr aBlobNr) {
        TqxMemoryStream stream;
        EXPECT_EQ(engine_->Read(trans(), aBlobNr, 0, 0xFFFFFFFF, {}, stream), 0u);
        return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
    }
    // The engine no longer has the BLOB: reading it fails as damage would.
    bool gone(TqxBlobNr aBlobNr) {
        TqxMemoryStream stream;
        return codeOf([&] { engine_->Read(trans(), aBlobNr, 0, 1, {}, stream); }) != 0;
    }
    // The BLOB as aHandler shows it; "#<code>" for a failure.
    std::string read(TqxBaseBlobHandler& aHandler, TqxBlobNr aBlobNr, bool aReadOld = false,
                     int32_t aFieldNo = kMemo) {
        TqxMemoryStream stream;
        if (const uint32_t code =
                aHandler.BlobRead(trans(), aFieldNo, stream, 0xFFFFFFFF, 0, aBlobNr, aReadOld))
            return "#" + std::to_string(code);
        return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
    }
    uint32_t write(TqxBaseBlobHandler& aHandler, TqxBlobNr aBlobNr, uint32_t aOffset,
                   const std::string& aData, int32_t aFieldNo = kMemo) {
        return aHandler.BlobWrite(trans(), aFieldNo, aData.data(), uint32_t(aData.size()), aOffset,
                                  aBlobNr);
    }

    // A record buffer, every field null.
    std::vector<uint8_t> record() const {
        std::vector<uint8_t> buffer(size_t(fields().GetRecordLength()));
        fields().InitRecord(buffer.data());
        return buffer;
    }
    void setBlob(std::vector<uint8_t>& aRecord, int32_t aField, TqxBlobNr aBlobNr) const {
        uint8_t value[8];
        qxPutLE64(value, uint64_t(aBlobNr));
        fields().SetRecordField(aField, aRecord.data(), value);
    }
    bool isNull(const std::vector<uint8_t>& aRecord, int32_t aField) const {
        return fields().IsRecordFieldNull(aField, aRecord.data());
    }

    TqxBufferManager manager_{u"/tmp"};
    TqxTestTableFile table_{manager_};
    TqxTestTableFile cacheFile_{manager_};
    TqxDataDictionary dictionary_;
    std::unique_ptr<TqxBaseBlobEngine> engine_;
    std::unique_ptr<TqxBaseRecordEngine> cacheRecords_;
    std::unique_ptr<TqxBaseBlobEngine> cacheBlobs_;
    int cachesMade_ = 0;
};

// The text an exception raised now for aCode would carry (the text the
// failing call left for it).
inline std::string qxTestRaisedText(uint32_t aCode) {
    return qxUtf16ToUtf8(EqxBaseException(aCode).GetProcessedErrorString());
}

inline std::string qxBlobEngineName(const testing::TestParamInfo<const char16_t*>& aInfo) {
    return std::u16string_view(aInfo.param) == u"qx1xSimple" ? "Simple" : "Segmented";
}
