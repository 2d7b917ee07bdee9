// How SQL nodes see one column of an open table: its name, type, size and
// decimals, its locale, and its value and NULL state in the owning table
// proxy's current record. A bound field reference yields it; expressions
// hand it out (IsField, IsFieldFrom) and compare it by identity. The
// concrete field proxies of the SQL engine derive from it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxLocaleDescriptor;
class TqxSqlContext;
class TqxSqlTableProxy;

class TqxSqlFieldProxy : public TqxObject {
public:
    ~TqxSqlFieldProxy() override = default;

    // The column name.
    virtual std::u16string Name() = 0;
    // The column's size (units: characters of a text, bytes of an array,
    // digits of a BCD).
    virtual int32_t GetSize() = 0;
    virtual int32_t GetDecimals() = 0;
    // Whether the column is NULL in the owning table proxy's current record.
    virtual bool IsNull() = 0;
    // The column's value in the current record as a value of its own kind
    // (texts as wide texts, BCD as currency, FmtBCD as the wide text of the
    // number), or NULL. With aCast the value is read as aAsType instead of
    // FType; aPad keeps the trailing blanks of texts. aContext may be nullptr.
    virtual TqxVariant GetValue(TqxSqlContext* aContext, bool aCast, TqxFieldType aAsType,
                                bool aPad) = 0;
    // The locale descriptor the column uses (its own or its table's), or
    // nullptr.
    virtual const TqxLocaleDescriptor* GetLocaleDesc() = 0;
    // The locale identifier (LCID) the column uses, 0 when none.
    virtual uint32_t GetLocale() = 0;
    // The column's bytes in the owning table proxy's current record buffer
    // (the record layout of the data dictionary); valid until the table
    // proxy moves to another record.
    virtual uint8_t* GetFieldBuffer() = 0;
    // For a column of 8-bit texts whose value GetValue decodes from the
    // record bytes up to the first zero: true, with the code page it decodes
    // them in (as stored: the default one is resolved at each read).
    virtual bool ZeroEndedText(uint16_t& aCodePage) {
        (void)aCodePage;
        return false;
    }

    // The type as SQL sees it: AutoInc and RecRev read as Word32.
    TqxFieldType FType = qxtBoolean;
    // The table proxy the column belongs to (not owned).
    TqxSqlTableProxy* FOwnerTable = nullptr;
};
