// The system-table cursor wrapper: record-at-a-time access to one table
// through an abstract cursor, for code that needs a table but no data set.
// The SQL engine keeps its statement log table through it.
//
// One record buffer, a browse/insert/edit state, First/Last/Next/Prior with
// BOF and EOF flags, field values by name or position as variants, and the
// texts of memo and wide-memo BLOBs. It is offered twice: as IqxCursor, whose
// operations never raise but answer 0 or qxE_UNEXPECTED (the exception's
// text is dropped), and as the class's own methods, which raise.
//
// The unit keeps its server name but lives with the abstract engine classes:
// the SQL engine, which sees nothing above them, uses it, and the wrapper
// needs only the cursor contract and the dictionary (as qxsrSqlEngineBase.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/values/qxllVariant.h"

class TqxAbstractCursor;
class TqxFieldDescriptor;
class TqxFieldsDescriptor;

// A 16-bit flag of the interfaces: 0 or every bit set.
using TqxWordBool = int16_t;
inline constexpr TqxWordBool qxWordTrue = -1;
inline constexpr TqxWordBool qxWordFalse = 0;

// The last error text of an interfaced object; reading clears it.
class IqxErrorInt {
public:
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;
    virtual int32_t LastError(std::u16string& aError) = 0;

protected:
    ~IqxErrorInt() = default;
};

// What an extendable server object offers through interfaces; no
// operations of its own.
class IqxExtendableServerObject {
public:
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;

protected:
    ~IqxExtendableServerObject() = default;
};

// Record-at-a-time access to one table. Every operation answers 0 or
// qxE_UNEXPECTED and raises nothing; results come in the out parameters.
class IqxCursor {
public:
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;
    virtual int32_t GetTableName(std::u16string& aTableName) = 0;
    virtual int32_t GetFieldCount(int32_t& aCount) = 0;
    // From 0; -1 when no field has the name (ignoring case).
    virtual int32_t GetFieldIndex(std::u16string_view aFieldName, int32_t& aIndex) = 0;
    virtual int32_t GetFieldName(int32_t aIndex, std::u16string& aFieldName) = 0;
    virtual int32_t Eof(TqxWordBool& aEof) = 0;
    virtual int32_t Bof(TqxWordBool& aBof) = 0;
    virtual int32_t First() = 0;
    virtual int32_t Last() = 0;
    virtual int32_t Next() = 0;
    virtual int32_t Prior() = 0;
    virtual int32_t Edit() = 0;
    virtual int32_t EditBuffer() = 0;
    virtual int32_t Insert() = 0;
    virtual int32_t Post() = 0;
    virtual int32_t PostBuffer() = 0;
    virtual int32_t Cancel() = 0;
    virtual int32_t Delete() = 0;
    virtual int32_t RecordCount(uint32_t& aCount) = 0;
    virtual int32_t EmptyTable() = 0;
    virtual int32_t GetFieldByName(std::u16string_view aFieldName, TqxVariant& aValue) = 0;
    virtual int32_t SetFieldByName(std::u16string_view aFieldName, const TqxVariant& aValue) = 0;
    virtual int32_t GetFieldByIndex(int32_t aIndex, TqxVariant& aValue) = 0;
    virtual int32_t SetFieldByIndex(int32_t aIndex, const TqxVariant& aValue) = 0;
    // The engine field type (TqxFieldType) plus 100.
    virtual int32_t GetFieldType(int32_t aIndex, int32_t& aType) = 0;
    // The field's units (characters, bytes or precision by type).
    virtual int32_t GetFieldLength(int32_t aIndex, int32_t& aLength) = 0;
    virtual int32_t GetFieldRequired(int32_t aIndex, TqxWordBool& aRequired) = 0;

protected:
    ~IqxCursor() = default;
};

// Reference-counted base of the wrappers, with the last error text that
// IqxErrorInt answers. Nothing sets the text yet, so it reads empty.
class TqxBasewrapper : public TqxInterfacedObject, public IqxErrorInt {
public:
    int32_t _AddRef() override { return TqxInterfacedObject::_AddRef(); }
    int32_t _Release() override { return TqxInterfacedObject::_Release(); }
    int32_t LastError(std::u16string& aError) override;

protected:
    std::u16string fLastError;
};

enum TqxsdCursorWrapperState : uint8_t { qxdsBrowse, qxdsInsert, qxdsEdit };

// The wrapper of one cursor, which it owns and frees. Used by one thread at a
// time; each cursor call takes the cursor's session lock.
class TqxsdCursorWrapper final : public TqxBasewrapper,
                                 public IqxExtendableServerObject,
                                 public IqxCursor {
public:
    // Takes the cursor over (freed with the wrapper, or at once when the
    // constructor raises); with aDoFirst stands on the first record, raising
    // when that fails.
    TqxsdCursorWrapper(TqxAbstractCursor* aCursor, std::u16string_view aTableName, bool aDoFirst);
    ~TqxsdCursorWrapper() override;

    int32_t _AddRef() override { return TqxInterfacedObject::_AddRef(); }
    int32_t _Release() override { return TqxInterfacedObject::_Release(); }

    // The cursor, for what the wrapper does not offer (bookmarks).
    TqxAbstractCursor* Cursor() const { return cwCursor; }
    TqxsdCursorWrapperState State() const { return cwState; }

    // ---- IqxCursor: 0 or qxE_UNEXPECTED, never raising ----
    int32_t GetTableName(std::u16string& aTableName) override;
    int32_t GetFieldCount(int32_t& aCount) override;
    int32_t GetFieldIndex(std::u16string_view aFieldName, int32_t& aIndex) override;
    int32_t GetFieldName(int32_t aIndex, std::u16string& aFieldName) override;
    int32_t Eof(TqxWordBool& aEof) override;
    int32_t Bof(TqxWordBool& aBof) override;
    int32_t First() override;
    int32_t Last() override;
    int32_t Next() override;
    int32_t Prior() override;
    int32_t Edit() override;
    int32_t EditBuffer() override;
    int32_t Insert() override;
    int32_t Post() override;
    int32_t PostBuffer() override;
    int32_t Cancel() override;
    int32_t Delete() override;
    int32_t RecordCount(uint32_t& aCount) override;
    int32_t EmptyTable() override;
    int32_t GetFieldByName(std::u16string_view aFieldName, TqxVariant& aValue) override;
    int32_t SetFieldByName(std::u16string_view aFieldName, const TqxVariant& aValue) override;
    int32_t GetFieldByIndex(int32_t aIndex, TqxVariant& aValue) override;
    int32_t SetFieldByIndex(int32_t aIndex, const TqxVariant& aValue) override;
    int32_t GetFieldType(int32_t aIndex, int32_t& aType) override;
    int32_t GetFieldLength(int32_t aIndex, int32_t& aLength) override;
    int32_t GetFieldRequired(int32_t aIndex, TqxWordBool& aRequired) override;

    // ---- The same work, raising ----
    // Bof stays true on the first record; an empty table leaves Eof true too.
    void _First();
    // Eof is true afterwards whatever the read gave (Bof too on an empty
    // table): walk backwards from here with Prior until Bof.
    void _Last();
    void _Next();
    void _Prior();
    // Insert, Edit and EditBuffer only in browse state, else
    // "Already in Insert or Edit mode"; Edit reads the current record again
    // under a write lock, EditBuffer keeps the buffer as it is.
    void _Edit();
    void _EditBuffer();
    void _Insert();
    // Only in insert or edit state, else "Not in Insert or Edit mode". A
    // refused change raises and leaves the state as it was; then Post reads
    // the current record again, PostBuffer does not.
    void _Post();
    void _PostBuffer();
    // Also drops what the insert or edit did to BLOBs, where the cursor
    // keeps such changes back until the post: BLOBs it made are freed, its
    // changes to stored BLOBs forgotten.
    void _Cancel();
    // Deletes the current record and stands on the one before it, else on
    // the one after it (Bof), else on none (Bof and Eof). In insert state it
    // cancels the new record instead: no stored record is the one inserted.
    void _Delete();
    // Not estimated; a failing count answers what the cursor left (0).
    uint32_t _RecordCount();
    // Deletes every record of the cursor's range, then First.
    void _EmptyTable();
    bool _Eof() const { return cwEof; }
    bool _Bof() const { return cwBof; }
    std::u16string _GetFieldName(int32_t aIndex);
    TqxVariant _GetFieldByName(std::u16string_view aFieldName);
    // Only in insert or edit state.
    void _SetFieldByName(std::u16string_view aFieldName, const TqxVariant& aValue);
    TqxVariant _GetFieldByIndex(int32_t aIndex);
    void _SetFieldByIndex(int32_t aIndex, const TqxVariant& aValue);

    // The text of a memo (default code page) or wide-memo (UTF-16) field of
    // the current record; empty without a BLOB. qxeInvalidFieldName for a
    // name that is not a field, qxeInvalidFieldType for a field that is not
    // a memo or wide memo.
    std::u16string GetBlob(std::u16string_view aFieldName);
    // Writes the text into the memo or wide-memo BLOB of the record being
    // inserted or edited, creating the BLOB when the record has none; an
    // empty text makes the field null, deleting its BLOB (and creating
    // nothing). Errors as GetBlob.
    void SetBlobValue(std::u16string_view aFieldName, std::u16string_view aValue);
    // Stands on the first record whose leading key fields equal aValues and
    // reads it under a read lock; false when there is none. The index is
    // aIndexName (empty: the cursor's current one; unknown:
    // qxeIndexDoesNotExist) and becomes the cursor's current index; one value
    // per leading key field, at least 1 and at most the key's fields
    // (qxeInvalidParameter otherwise).
    bool FindKey(std::u16string_view aIndexName, std::span<const TqxVariant> aValues);
    // Raises EqxBaseDictionaryException with the code unless it is 0.
    static void cwCheck(uint32_t aCode);

private:
    // Leaves insert or edit state; leaving edit state releases the cursor's
    // record locks.
    void SetState(TqxsdCursorWrapperState aState);
    void CheckBrowse() const;
    void CheckEditing() const;
    // The field at aIndex, qxeInvalidDescriptorNumber outside the list.
    TqxFieldDescriptor& FieldAt(int32_t aIndex) const;
    // The memo or wide-memo field of that name.
    TqxFieldDescriptor& BlobField(std::u16string_view aFieldName) const;
    // The BLOB number the field holds in the buffer, 0 when null.
    int64_t BlobNumber(const TqxFieldDescriptor& aField) const;
    void DoPost(bool aReread);
    // Adds the BLOBs the buffer's BLOB fields name (field, number), once.
    void CollectBlobs(std::vector<std::pair<int32_t, int64_t>>& aBlobs) const;

    bool fOwnCursor;
    TqxAbstractCursor* cwCursor;
    TqxFieldsDescriptor* cwFieldsDescriptor;
    // The record length plus 4 bytes, from the engine allocator.
    uint8_t* cwRecordBuffer = nullptr;
    std::u16string cwTableName;
    TqxsdCursorWrapperState cwState = qxdsBrowse;
    bool cwBof = false;
    bool cwEof = false;
};
