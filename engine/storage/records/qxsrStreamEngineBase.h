// The stream engine family: numbered streams (chains of blocks named by
// their first block) and named streams of a table file, among them the
// table's data dictionary as the stream "DICT".
//
// A table's stream engine is the class registered under the stream engine
// name in the file's block 0, not the one its dictionary names: the
// dictionary itself is read through it. Named-stream operations answer
// qxeObjectNotFound for a name that is not stored and raise for everything
// else.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/storage/records/qxsrBaseSubEngine.h"

class TStream;
class TStringList;
class TqxBaseStreamDescriptor;

QX_DECLARE_EXCEPTION(EqxStreamEngineException, EqxBaseSubEngineException);

class TqxBaseStreamEngine : public TqxBaseSubEngine {
public:
    using ClassRefType = TqxSubEngineClassOf<TqxBaseStreamEngine, const TqxBaseStreamDescriptor*,
                                             TqxBaseTransaction*, TqxBlockAccess&>;
    QX_CLASS_FAMILY_ROOT(TqxBaseStreamEngine, TqxBaseSubEngine)

public:
    // The family's word in 15503.
    static constexpr const char* kFamilyWord = "stream";

    // aDescriptor may be nullptr (an opened table before its dictionary is
    // read): owner ID 0. aTrans is given when the table is being created.
    TqxBaseStreamEngine(const TqxBaseStreamDescriptor* aDescriptor, TqxBaseTransaction* aTrans,
                        TqxBlockAccess& aDataFile);

    // The engine of the class registered under the file's stream engine
    // name (15503 "stream" when none), made with aDescriptor.
    static std::unique_ptr<TqxBaseStreamEngine>
    CreateEngine(const TqxBaseStreamDescriptor* aDescriptor, TqxBlockAccess& aDataFile,
                 TqxBaseTransaction* aTrans);
    // The same with the dictionary's stream descriptor.
    static std::unique_ptr<TqxBaseStreamEngine> CreateEngine(const TqxDataDictionary& aDictionary,
                                                             TqxBlockAccess& aDataFile,
                                                             TqxBaseTransaction* aTrans);
    // The family's check of a table: for a data dictionary only, its stream
    // descriptor's engine.
    static void CheckValid(TqxBaseTableDescriptor& aItem);

    // Gives the engine its descriptor's ID.
    virtual void Initialize(const TqxBaseStreamDescriptor* aDescriptor);
    void Initialize(const TqxDataDictionary& aDictionary);

    virtual void DeleteStream(TqxBaseTransaction* aTrans, uint32_t aStreamNr) = 0;
    // aStream gets the stream's bytes, positioned at 0.
    virtual void ReadStream(TqxBaseTransaction* aTrans, uint32_t aStreamNr, TStream& aStream) = 0;
    // Stores aStream whole; aCreateNew makes a new stream and sets aStreamNr
    // to its first block, else the stream at aStreamNr is rewritten in place.
    virtual void WriteStream(TqxBaseTransaction* aTrans, uint32_t& aStreamNr, TStream& aStream,
                             bool aCreateNew, uint32_t aStreamSig) = 0;
    virtual uint32_t GetNamedStreamList(TqxBaseTransaction* aTrans, TStringList& aStreams) = 0;
    virtual uint32_t GetNamedStreamCount(TqxBaseTransaction* aTrans, uint32_t& aCount) = 0;
    virtual uint32_t DeleteNamedStream(TqxBaseTransaction* aTrans, std::u16string_view aName) = 0;
    virtual uint32_t ReadNamedStream(TqxBaseTransaction* aTrans, std::u16string_view aName,
                                     TStream& aStream) = 0;
    virtual uint32_t WriteNamedStream(TqxBaseTransaction* aTrans, std::u16string_view aName,
                                      TStream& aStream) = 0;

    // The table's main file, through which every stream block and the
    // header section are reached.
    TqxBlockAccess* bseDataFile;
};
