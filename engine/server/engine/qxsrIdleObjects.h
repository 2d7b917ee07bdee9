// What the server engine needs of its folders and root tables: to list them,
// to keep the idle ones in its inactive lists (oldest first), and to close
// them when they have been idle too long. The server's folders and root
// tables implement these; their links live inside them, and only the engine
// changes the links, under its inactive-list padlocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/threads/qxllSync.h"

class TqxServerEngineFolder {
public:
    virtual ~TqxServerEngineFolder() = default;

    // No database is open on the folder and every open table answers
    // inactive; aRequestClose asks the tables' cursors to close.
    virtual bool sfIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose) = 0;
    // Frees the folder's idle tables: 0, qxeRecordLocked when its table padlock
    // is busy, or the first failure.
    virtual uint32_t sfCloseInactiveTables() = 0;
    // Guards the folder's open-table list and its table operations.
    virtual TqxPadlock& sfTablesPadlock() = 0;
    // Frees the folder (it leaves the engine's lists as it goes); may raise.
    virtual void sfFree() = 0;

    // The engine's inactive-folder list.
    TqxServerEngineFolder* sfInactivePrev = nullptr;
    TqxServerEngineFolder* sfInactiveNext = nullptr;
    bool sfInInactiveList = false;
    // When the folder became idle.
    TqxDateTime sfInactiveSince{};
};

class TqxServerEngineTable {
public:
    virtual ~TqxServerEngineTable() = default;

    // Nothing holds the table, its cursors (asked to close with
    // aRequestClose) are gone and the inactivity guard count is aExpected.
    virtual bool srtIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose, int32_t aExpected) = 0;
    // The folder the table is open in.
    virtual TqxServerEngineFolder& srtFolder() = 0;
    // Frees the table (it leaves the engine's list as it goes); may raise.
    virtual void srtFree() = 0;
    // A failure of the table as a code, logged the server objects' way.
    virtual uint32_t srtConvertException(std::exception_ptr aException) = 0;

    // Raised while some thread asks whether the table may be freed; the
    // table is freed only by a thread that finds it 0 after its own decrement.
    std::atomic<int32_t> sbtLockIsInactive{0};
    // The engine's inactive-table list.
    TqxServerEngineTable* srtInactivePrev = nullptr;
    TqxServerEngineTable* srtInactiveNext = nullptr;
    bool srtInInactiveList = false;
    // When the table's last cursor closed.
    TqxDateTime srtInactiveSince{};
};
