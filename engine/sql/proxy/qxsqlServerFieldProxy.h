// The field proxy of a column of a stored or temporary table: reads the
// column's value from its table proxy's current record buffer, writes a
// value back, and moves BLOB contents through the table's server cursor.
// Every table proxy owns one per field (qxsqlServerTableProxy.h).
#pragma once

#include <cstdint>
#include <string>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/sql/front/qxsqlFieldProxy.h"

class TqxFieldDescriptor;
class TqxFieldsDescriptor;
class TqxSqlAbstractCursor;
class TqxSqlServerTableProxy;

class TqxSqlServerFieldProxy : public TqxSqlFieldProxy {
public:
    // The field at aIndex of the table proxy's cursor.
    TqxSqlServerFieldProxy(TqxSqlServerTableProxy* aOwnerTable, int32_t aIndex);
    ~TqxSqlServerFieldProxy() override = default;

    // ---- What the column is ----
    std::u16string Name() override;
    virtual std::u16string Description();
    bool IsNull() override;
    int32_t GetSize() override;
    // The byte length in the record.
    virtual int32_t GetPhysicalSize();
    // The bytes a hash of the value may need: texts 8 per byte, a GUID 320,
    // others 4 per byte.
    virtual int32_t GetHashBufferSize();
    int32_t GetDecimals() override;
    TqxVariant GetValue(TqxSqlContext* aContext, bool aCast, TqxFieldType aAsType,
                        bool aPad) override;
    virtual void SetFieldToNull();

    // Table name "." column name.
    std::u16string QualName();
    // Hidden from clients.
    bool IsHidden() const;
    uint32_t GetLocale() override;
    const TqxLocaleDescriptor* GetLocaleDesc() override;
    // The storage code page / compare flags of the field's own locale; 0
    // without one.
    uint16_t GetCodepage() const;
    uint32_t GetLocaleFlags() const;
    uint8_t* GetFieldBuffer() override;
    bool ZeroEndedText(uint16_t& aCodePage) override;
    // Nothing.
    void Invalidate() {}
    // Reads through aCursor from now on: its fields descriptor and its field
    // at this position (a transplanted cursor of the same layout).
    void Rebind(TqxSqlAbstractCursor* aCursor, TqxFieldsDescriptor* aFieldsDescriptor);

    // ---- Writing ----
    // Stores the value (NULL or Empty: the field becomes NULL, its BLOB
    // deleted); true when the value was neither. A read-only table refuses
    // unless SetRange is running or the table's record buffer is swapped.
    // Conversion errors name the field.
    bool SetValue(const TqxVariant& aValue, bool aTruncate, bool aTrimBlanks);
    // Whether aFrom's values go into this column by their stored bytes, as
    // SetValue(aFrom.GetValue(...)) stores them: the same type and length,
    // a number of a fixed image or an 8-bit text in one of our one-byte code
    // pages (whose bytes all come back from UTF-16 as they were); neither
    // column a BLOB or computed, this one not a blank-padded text.
    bool TakesStoredValueOf(const TqxSqlServerFieldProxy& aFrom) const;
    // For a column that TakesStoredValueOf aFrom: stores aFrom's current
    // value (NULL as NULL) with the bytes SetValue would write. False, with
    // nothing written, where SetValue must take it (it refuses the value).
    bool CopyStoredValue(TqxSqlServerFieldProxy& aFrom);
    // The server default of the field into the record.
    void SetDefault();

    // ---- Integers by their bytes ----
    // Whether the column's values are the integers its record bytes hold
    // (8, 16, 32 and 64 bits; not Word32, which AutoInc and RecRev read as;
    // neither a BLOB nor computed): GetValue's number and SetValue's image
    // then go without a variant through the two below.
    bool HoldsPlainInteger() const;
    // For such a column: the value of the current record; false when NULL.
    bool ReadInteger(int64_t& aValue);
    // For such a column: stores aValue with the bytes SetValue would write
    // for it; false, with nothing written, where SetValue must take it (a
    // value outside the column's range, a table that refuses the write).
    bool WriteInteger(__int128 aValue);

    // ---- BLOBs ----
    // The BLOB number of the current record; 0 when NULL.
    int64_t GetBLOBNo();
    // Stores it; 0 makes the field NULL.
    void SetBLOBNo(int64_t aValue);
    // The current BLOB links to a BLOB of another table.
    bool GetIsBlobRef();
    // The BLOB's contents: a wide memo as text, a memo as text decoded from
    // the storage code page, other BLOBs as bytes; NULL for no BLOB or an
    // empty one; Empty when its length cannot be read.
    TqxVariant GetBlobValue();
    // Writes the value as the BLOB's contents (a new BLOB for a field that
    // has none); no bytes delete the BLOB and make the field NULL.
    void SetBlobValue(const TqxVariant& aValue);

    // A text the column cannot hold as it is raises 10019 (with the
    // column's name): one with a NUL, or, for an 8-bit column, a character
    // its code page has none for; never cut or replaced silently.
    void CheckStorableText(const TqxVariant& aValue);

    int32_t Index() const { return FIndex; }
    TqxFieldType RealType() const { return FRealType; }
    TqxFieldDescriptor* Descriptor() const { return FDescriptor; }
    TqxSqlServerTableProxy* OwnerTable() const;
    bool IsBlob() const { return FIsBlob; }

    // Set by the join columns.
    bool fExactReference = false;
    // A computed column (meta tables): never copied byte for byte.
    bool FCalculatedField = false;
    // The paired column of a join.
    TqxSqlServerFieldProxy* FSlaveField = nullptr;
    // The cursor the field reads BLOBs through (rebound with the table's).
    TqxSqlAbstractCursor* FCursor = nullptr;

protected:
    // A computed column (meta tables): the subclass sets it up.
    TqxSqlServerFieldProxy() = default;

    bool FIsBlob = false;
    int32_t fFieldBufferOffset = 0;
    int32_t fFieldBufferLength = 0;
    int32_t FIndex = 0;
    TqxFieldType FRealType = qxtBoolean;
    TqxFieldDescriptor* FDescriptor = nullptr;
    TqxFieldsDescriptor* FFieldsDescriptor = nullptr;
    const TqxFormatSettings* FFormatSettings = nullptr;
    uint16_t sfpCodepage = 0;
    int32_t sfpUnits = 0;
    int32_t sfpDecPl = 0;

private:
    uint8_t* Record() const;
    // SetValue's way for a 32-bit integer into a 32-bit integer column, a
    // double into a double column and a text into a zero-ended text column
    // of a one-byte code page (aDecimals 0: no blanks to trim): the bytes
    // and null bit the general conversion writes, without its variant
    // dispatch and the text's separate check. False, with nothing written,
    // for any other value or a text the general way must check, cut or
    // refuse.
    bool StoreInPlace(const TqxVariant& aValue, int32_t aDecimals);
};

// Whether a field type is one of the four BLOB types.
bool qxSqlIsBlobType(TqxFieldType aType);
