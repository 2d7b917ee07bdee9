// The table mapper: the tables that exist only for one database (its
// database-scope temporary tables, "##name"), by name without regard to case.
//
// The mapper owns its tables and frees them, the last first, when it goes.
// A database owns its mapper through the reference count; auxiliary
// databases of maintenance work share the mapper of the database that
// started them. Lock order: a folder's table padlock before tmPadlock.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/threads/qxllSync.h"

class TqxServerRootTable;

class IqxTableMapper {
public:
    virtual ~IqxTableMapper() = default;
    // Takes the padlock and answers the list (name -> TqxServerRootTable),
    // which the caller reads and changes until Unlock.
    virtual TStringList& Lock() = 0;
    virtual void Unlock() = 0;
    // The index of aName in the list (>= 0) or -1, under the padlock.
    virtual int32_t Contains(std::u16string_view aName) = 0;
    // The list without the padlock.
    virtual TStringList& Mappings() = 0;
};

class TqxTableMapper final : public TqxInterfacedObject, public IqxTableMapper {
public:
    TqxTableMapper();
    // Frees every mapped table, the last first.
    ~TqxTableMapper() override;

    TStringList& Lock() override;
    void Unlock() override;
    int32_t Contains(std::u16string_view aName) override;
    TStringList& Mappings() override { return tmMappings; }
    // The mapped table of that name, or nullptr; the caller holds the padlock.
    TqxServerRootTable* Find(std::u16string_view aName) const;

private:
    TStringList tmMappings;
    TqxPadlock tmPadlock{true};
};

// Holds the mapper under its padlock for one scope.
class TqxTableMapperLock {
public:
    explicit TqxTableMapperLock(IqxTableMapper& aMapper)
        : mapper_(aMapper), list_(aMapper.Lock()) {}
    ~TqxTableMapperLock() { mapper_.Unlock(); }
    TqxTableMapperLock(const TqxTableMapperLock&) = delete;
    TqxTableMapperLock& operator=(const TqxTableMapperLock&) = delete;
    TStringList& List() { return list_; }

private:
    IqxTableMapper& mapper_;
    TStringList& list_;
};
