// The background task that salvages what a damaged table still holds.
//
// The database's recover (sdTableRecover) opens the table exclusively for
// reading on an auxiliary database and builds two tables beside it:
// "<name>_Recovered" (the table's own dictionary) and "<name>_Failed" (its
// fields only, no index). The work reads every physical block of each file
// that holds records, whatever the file's own lists say, and hands each
// block whose owner ID names a table of the copy to that table's record
// engine, whose recovery walk finds the records in it:
//
//   block   read (deciphered); an unreadable one only counts
//   owner   the 4 bytes after the usable part: (file, owner ID) -> node
//   walk    each record the engine can decode; one it cannot is passed
//           over and counted, and so is a block whose walk fails
//   record  read back field by field: one with a field that cannot be read
//           goes to "_Failed" with that field null; the others go to
//           "_Recovered" with their BLOBs, or to "_Failed" when the target
//           refuses them (a key violation) or a BLOB cannot be copied (null)
//
// Everything goes into one transaction of the targets' context, committed
// whatever the result, so that the records saved stay. The source is only
// read. Memory stays at one block and one record buffer per node.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/tasks/qxsrServerRestructureTask.h"
#include "engine/server/tasks/qxsrServerTask.h"

class TqxBaseFile;
class TqxServerRecoverContainer;
class TqxServerRecoverTaskInfo;

// One table of the recovery: the root table or a nested one.
class TqxServerRecoverNode : public TqxObject {
public:
    TqxServerRecoverNode(TqxServerRecoverContainer* aOwner, TqxRestructureCursorPtr aSource,
                         TqxRestructureCursorPtr aTarget, TqxRestructureCursorPtr aFailed);
    ~TqxServerRecoverNode() override;

    // The records of the block image aBlock (number aBlockNumber) of this
    // node's file: 0, the failure that ends the recovery, or kStopped when
    // the record engine stopped its walk without one.
    uint32_t RecoverBlock(uint8_t* aBlock, uint32_t aBlockNumber);
    static constexpr uint32_t kStopped = UINT32_MAX;

    int32_t ID() const { return srnID; }
    int32_t FileNumber() const { return srnFileNumber; }

private:
    friend class TqxServerRecoverContainer;

    // One record found by the walk (nullptr: one it could not decode).
    bool Record(uint8_t* aRecord, uint32_t& aResult);

    TqxServerRecoverContainer* srnOwner;
    TqxRestructureCursorPtr srnSourceCursor;
    TqxRestructureCursorPtr srnTargetCursor;
    TqxRestructureCursorPtr srnFailedCursor;
    // The recover id of the source's record engine and the number of the
    // file that holds its records.
    int32_t srnID = 0;
    int32_t srnFileNumber = 0;
    // The record the walk decodes into.
    std::vector<uint8_t> srnBuffer;
};

class TqxServerRecoverContainer : public TqxObject {
public:
    // Takes over the auxiliary database and the cursors on the source
    // (read-only), the failed-records table and the target; a failure (a
    // nested table that cannot be opened, an auto-increment value that
    // cannot be set) raises, with everything taken over freed.
    TqxServerRecoverContainer(TqxRestructureDatabasePtr aDatabase, TqxRestructureCursorPtr aSource,
                              TqxRestructureCursorPtr aFailed, TqxRestructureCursorPtr aTarget);
    ~TqxServerRecoverContainer() override;

    // The physical blocks of the files that have nodes.
    uint32_t TotalBlocks() const;
    // The recovery; 0 or its result (13062 on a cancel, 15509 when a file's
    // reading stopped without a code, 15520 when levels were left).
    uint32_t Work();

    uint32_t BlocksRead() const { return srcBlocksRead; }
    uint32_t BlocksWritten() const { return srcBlocksWritten; }
    // Records the walks could not decode and blocks whose walk failed:
    // passed over.
    uint32_t RecordsPassedOver() const { return srcRecordsPassedOver; }
    uint32_t BlocksPassedOver() const { return srcBlocksPassedOver; }

private:
    friend class TqxServerRecoverNode;
    friend class TqxServerRecoverTaskInfo;

    // A node for every nested table both sides have, below aPath.
    void AddNested(const class TqxBaseTableMapperDescriptor& aMapper, const std::u16string& aPath);
    void AddNode(TqxRestructureCursorPtr aSource, TqxRestructureCursorPtr aTarget,
                 TqxRestructureCursorPtr aFailed);
    // The node of owner aID in file aFile, or nullptr.
    TqxServerRecoverNode* NodeFor(int32_t aFile, int32_t aID) const;
    // Every block of aFile: 0 or the result that stops the recovery.
    uint32_t RecoverFile(int32_t aFile);
    // The source's named streams (but its dictionary and name), failures
    // passed over.
    void TransferStreams();

    TqxServerRecoverTaskInfo* srcOwner = nullptr;
    // Declared first, so freed after the nodes' cursors.
    TqxRestructureDatabasePtr srcSourceDatabase;
    std::vector<std::unique_ptr<TqxServerRecoverNode>> srcNodes;
    std::u16string srcPassword;
    std::u16string srcSourceName;
    std::u16string srcTargetName;
    std::u16string srcFailedName;
    uint32_t srcBlocksRead = 0;
    uint32_t srcBlocksWritten = 0;
    uint32_t srcRecordsPassedOver = 0;
    uint32_t srcBlocksPassedOver = 0;
    // By file number, by recover id: the node (or nullptr).
    std::vector<std::vector<TqxServerRecoverNode*>> srcIDMap;
    // The source files that have nodes, in file order.
    std::vector<int32_t> srcFiles;
};

class TqxServerRecoverTaskInfo : public TqxServerTaskInfo {
    QX_CLASS(TqxServerRecoverTaskInfo, TqxServerTaskInfo)
public:
    // Total: the physical blocks of aContainer's files.
    TqxServerRecoverTaskInfo(TqxAbstractSession* aSession,
                             std::unique_ptr<TqxServerRecoverContainer>& aContainer);

    // The walk's deadline: a day.
    static constexpr uint32_t kDeadline = 86400000;

protected:
    void DoWork() override;
    void PrepareDestroy() override;

private:
    std::unique_ptr<TqxServerRecoverContainer> rtiContainer;
};
