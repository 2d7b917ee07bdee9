// Record copiers: move the current record of source table proxies into the
// record buffers of target table proxies for a fixed list of field pairs.
// Each pair gets the cheapest correct field copier; when the pairs cover
// two tables of the same layout in field order, the whole record moves as
// one block.
//
// Callers add every pair first, position the sources, then call Execute
// once per record and post the targets themselves. A field copier keeps the
// target's record-buffer address from the moment it was made: the target
// proxies' buffers must stay in place while the copier lives. The pairs of
// a whole-record move get their field copiers only where the first Execute
// finds the records do not move whole (such a pair has one type and size on
// both sides: its copier cannot fail to be made).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxBaseFieldMapper;
class TqxFieldDescriptor;
class TqxFieldMapperDescriptor;
class TqxSqlServerFieldProxy;
class TqxSqlServerTableProxy;

// Bytes moved per copy by a blit copier; ctOther moves the field length.
enum TqxSqlCopyType : uint8_t { ct1, ct2, ct4, ct8, ct10, ctOther };

class TqxSqlAbstractFieldCopier : public TqxObject {
public:
    virtual void Execute() = 0;
};

class TqxSqlRecordCopier : public TqxObject {
public:
    TqxSqlRecordCopier(bool aCopyBlobs, bool aIsView);
    ~TqxSqlRecordCopier() override;

    // Appends one pair and chooses its copier.
    void Add(TqxSqlServerFieldProxy* aSource, TqxSqlServerFieldProxy* aTarget);
    // Copies the sources' current record into the targets' buffers.
    void Execute();
    // Never moves whole records (the row builder computes some targets).
    void PreventBlit() { CantBlit = true; }

    // No pair added, no Execute, blits allowed: as the copier was made.
    bool Unused() const { return FPairCount == 0 && !FInitialized && !CantBlit; }
    // Whole records are moved (known after the first Execute).
    bool CopiesWholeRecords() const { return RecLen > 0; }
    // The field copiers made (none yet for the pairs of a whole-record move,
    // which copy no BLOB).
    int32_t CopierCount() const { return int32_t(FFieldCopierList.size()); }
    // The copier of the pair at aIndex.
    TqxSqlAbstractFieldCopier* Copier(int32_t aIndex) const {
        return FFieldCopierList[size_t(aIndex)].get();
    }

private:
    // A pair whose field copier (a converting one) is made when needed.
    struct TPending {
        TqxSqlServerFieldProxy* source;
        TqxSqlServerFieldProxy* target;
        bool narrow;
    };
    // Makes the copiers of the pending pairs, in their order.
    void MakePending();

    std::vector<std::unique_ptr<TqxSqlAbstractFieldCopier>> FFieldCopierList;
    // The first pairs, while they may still move whole records.
    std::vector<TPending> FPending;
    int32_t FPairCount = 0;
    int32_t RecLen = 0;
    bool FCopyBlobs;
    bool IsView;
    bool FInitialized = false;
    bool CanBlit = true;
    int32_t LastIndex = 0;
    TqxSqlServerTableProxy* FirstSource = nullptr;
    TqxSqlServerTableProxy* FirstTarget = nullptr;
    bool FContainsBLOBFields = false;
    bool CantBlit = false;
};

// The two proxies have the same field type and buffer length and neither is
// computed.
bool qxSqlFieldProxiesBlitCompatible(TqxSqlServerFieldProxy* aField1,
                                     TqxSqlServerFieldProxy* aField2);

// ---- The field copiers ----

// A converting copy through the field mappers.
class TqxSqlMapFieldCopier : public TqxSqlAbstractFieldCopier {
public:
    TqxSqlMapFieldCopier(TqxSqlServerFieldProxy* aSource, TqxSqlServerFieldProxy* aTarget);
    ~TqxSqlMapFieldCopier() override;
    void Execute() override;

protected:
    uint32_t (*FMapperCode)(const void*, const void*, void*) = nullptr;
    const void* FMapperData = nullptr;
    int32_t FSIx, FTIx;
    TqxSqlServerTableProxy* FSourceTable;
    uint8_t* FTRecBufNull;
    uint8_t* FTRecBufData;
    int32_t FSBaseRecordLength;
    TqxFieldDescriptor* FSFD;
    TqxFieldDescriptor* FTFD;
    int32_t FSOffset;
    std::unique_ptr<TqxBaseFieldMapper> FBaseFieldMapper;
    std::unique_ptr<TqxFieldMapperDescriptor> FMapperDesc;
};

// The same with the null bits of field numbers up to 255.
class TqxSqlNarrowMapFieldCopier : public TqxSqlMapFieldCopier {
public:
    using TqxSqlMapFieldCopier::TqxSqlMapFieldCopier;
    void Execute() override;
};

// A text into a blank-padded text column: the mapped text without its
// trailing blanks (the column reads it padded), as SetValue stores it. A
// text stored with them by an earlier build would otherwise sort apart from
// the same value without them in a sort or an index over the copy.
class TqxSqlPaddedTextFieldCopier : public TqxSqlMapFieldCopier {
public:
    TqxSqlPaddedTextFieldCopier(TqxSqlServerFieldProxy* aSource, TqxSqlServerFieldProxy* aTarget);
    void Execute() override;

private:
    TqxFieldType FTargetType;
    int32_t FTargetLength;
};

// Raw bytes of two fields of the same type.
class TqxSqlBlitFieldCopier : public TqxSqlAbstractFieldCopier {
public:
    TqxSqlBlitFieldCopier(TqxSqlServerFieldProxy* aSource, TqxSqlServerFieldProxy* aTarget);
    void Execute() override;
    TqxSqlCopyType CopyType() const { return FCopyType; }

protected:
    int32_t FSIx, FTIx;
    TqxSqlServerTableProxy* FSourceTable;
    uint8_t* FTRecBufNull;
    uint8_t* FTRecBufData;
    int32_t FSBaseRecordLength;
    TqxFieldDescriptor* FSFD;
    TqxFieldDescriptor* FTFD;
    int32_t FMoveSize;
    int32_t FSOffset;
    TqxSqlCopyType FCopyType;
};

// The same moving the field length in 4-byte words, null bits up to 255.
class TqxSqlNarrowBlitFieldCopier : public TqxSqlBlitFieldCopier {
public:
    using TqxSqlBlitFieldCopier::TqxSqlBlitFieldCopier;
    void Execute() override;
};

// The BLOB's contents into a new BLOB of the target.
class TqxSqlBLOBFieldCopier : public TqxSqlAbstractFieldCopier {
public:
    TqxSqlBLOBFieldCopier(TqxSqlServerFieldProxy* aSource, TqxSqlServerFieldProxy* aTarget);
    void Execute() override;

protected:
    TqxSqlServerFieldProxy* FSourceField;
    TqxSqlServerFieldProxy* FTargetField;
};

// A link to the source BLOB where the target can hold one, else a copy.
class TqxSqlBLOBFieldRefCopier : public TqxSqlBLOBFieldCopier {
public:
    TqxSqlBLOBFieldRefCopier(TqxSqlServerFieldProxy* aSource, TqxSqlServerFieldProxy* aTarget,
                             bool aIsView)
        : TqxSqlBLOBFieldCopier(aSource, aTarget), IsView(aIsView) {}
    void Execute() override;

private:
    bool IsView;
};

// Through the value.
class TqxSqlCalcFieldCopier : public TqxSqlAbstractFieldCopier {
public:
    TqxSqlCalcFieldCopier(TqxSqlServerFieldProxy* aSource, TqxSqlServerFieldProxy* aTarget)
        : FSourceField(aSource), FTargetField(aTarget) {}
    void Execute() override;

private:
    TqxSqlServerFieldProxy* FSourceField;
    TqxSqlServerFieldProxy* FTargetField;
};
