/*
 * Salvages the records of a damaged table, block by block, into a target table, with a failed
 * table beside it for records that could not be read whole. The container opens source, target and
 * failed cursors for the table and for its nested tables, one node for each trio, and maps file
 * number and block ID to the node. The task's work copies the table streams, then reads the files
 * inside one transaction and hands each readable block to its node, which walks the records. A
 * result code of 0 lets the walk go on at every level; any other code ends it. The first node is
 * the outermost table, and the container reaches the shared files and streams through it.
 */
#include "engine/server/tasks/qxsrServerRecoverTask.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/mappers/qxsdTableMapperDescriptor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/folders/qxsrServerFolder.h"
#include "engine/server/folders/qxsrServerTransaction.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tables/qxsrServerTable.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/blocks/qxsrFileHeaderAccess.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"

namespace {

void recoverCheck(uint32_t aCode) {
    if (aCode != 0)
        qxRaiseOnError(aCode);
}

// The source's auto-increment value on a table of the copy; a table that
// has no counter answers 12289, which is no failure here.
void recoverAutoInc(TqxServerTableCursor& aInto, uint32_t aValue) {
    const uint32_t code = aInto.sbcAutoIncSet(aValue);
    if (code != 0 && code != qxeCapabilityNotSupported)
        qxRaiseOnError(code);
}

} // namespace

// ---- node --------------------------------------------------------------------------------

TqxServerRecoverNode::TqxServerRecoverNode(TqxServerRecoverContainer* aOwner,
                                           TqxRestructureCursorPtr aSource,
                                           TqxRestructureCursorPtr aTarget,
                                           TqxRestructureCursorPtr aFailed)
    : srnOwner(aOwner), srnSourceCursor(std::move(aSource)), srnTargetCursor(std::move(aTarget)),
      srnFailedCursor(std::move(aFailed)) {
    TqxServerBaseTable& table = srnSourceCursor->Table();
    TqxBaseRecordEngine& engine = *table.sbtRecordEngine;
    srnID = engine.GetRecoverID();
    const auto& files = table.sbtRoot->srtFiles;
    // Stays -1 when the engine has no data file or its file is not among the root's; the container
    // then leaves the node out of its map and no block reaches it.
    srnFileNumber = -1;
    for (size_t i = 0; i < files.size(); ++i)
        if (engine.breDataFile != nullptr && files[i].get() == engine.breDataFile->baFile)
            srnFileNumber = int32_t(i);
    // One record long and reused for each record of each block, so a record must be dealt with
    // before the engine decodes the next.
    srnBuffer.assign(size_t(table.sbtFieldsDescriptor->GetRecordLength()), 0);
    const uint32_t value = srnSourceCursor->sbcAutoIncGet();
    recoverAutoInc(*srnTargetCursor, value);
    recoverAutoInc(*srnFailedCursor, value);
}

TqxServerRecoverNode::~TqxServerRecoverNode() = default;

// Returns 0 to go on with the next block, kStopped when the engine ended the walk without an
// error, or the error code of the record that could not be stored. The code travels by reference
// through the callback and Record, since the iterator itself answers only continue or stop.
uint32_t TqxServerRecoverNode::RecoverBlock(uint8_t* aBlock, uint32_t aBlockNumber) {
    uint32_t result = 0;
    uint8_t* data = srnBuffer.data();
    try {
        const TqxRecordIteratorResult answer = srnSourceCursor->Table().sbtRecordEngine->RecoverIterate(
            aBlock, aBlockNumber, &data,
            [&](void*, int64_t, uint8_t* aRecord) -> TqxRecordIteratorResult {
                // A null record is only counted: it goes to neither table, and the walk of the
                // block continues.
                if (aRecord == nullptr) {
                    ++srnOwner->srcRecordsPassedOver;
                    return rirContinue;
                }
                // The engines decode into the buffer given.
                return Record(srnBuffer.data(), result) ? rirContinue : rirStop;
            },
            nullptr);
        // The engine itself stopped the walk: the file's reading ends.
        if (answer == rirStop && result == 0)
            return kStopped;
    } catch (...) {
        // The damage broke the walk of this block: what it gave is kept,
        // the rest of the block is passed over.
        if (result != 0)
            return result;
        // Reached only with result still 0, so the damage is counted and the caller carries on
        // with the next block.
        ++srnOwner->srcBlocksPassedOver;
    }
    return result;
}

// Returns true to continue the walk. A damaged field alone does not stop it: the field is nulled
// and the record passed on marked as damaged. Only a code left in aResult by the storing, or by an
// exception converted here, makes it return false.
bool TqxServerRecoverNode::Record(uint8_t* aRecord, uint32_t& aResult) {
    try {
        // Each field read back before the record is stored: one that cannot
        // be read leaves it null, and the record goes to the failed table.
        TqxFieldsDescriptor& fields = *srnSourceCursor->Table().sbtFieldsDescriptor;
        bool damaged = false;
        for (int32_t i = 0; i < fields.FieldCount(); ++i) {
            // Only engine exceptions count as a damaged field; anything else leaves the loop for
            // the outer handler and ends the recovery with its code.
            try {
                if (!fields.IsRecordFieldNull(i, aRecord))
                    (void)fields.fsdGetFieldByIndexAsVariant(aRecord, i);
            } catch (const EqxBaseException&) {
                fields.SetRecordFieldNull(i, aRecord, true);
                damaged = true;
            }
        }
        srnSourceCursor->stcRecoverRecord(aRecord, *srnTargetCursor, *srnFailedCursor, aResult,
                                          damaged);
    } catch (...) {
        aResult = srnSourceCursor->asoConvertException(std::current_exception());
    }
    return aResult == 0;
}

// ---- container ---------------------------------------------------------------------------

TqxServerRecoverContainer::TqxServerRecoverContainer(TqxRestructureDatabasePtr aDatabase,
                                                     TqxRestructureCursorPtr aSource,
                                                     TqxRestructureCursorPtr aFailed,
                                                     TqxRestructureCursorPtr aTarget)
    : srcSourceDatabase(std::move(aDatabase)) {
    // Names and dictionaries are copied here because the three cursors are moved into the first
    // node below. That node has to be added before the nested ones, as the other methods take the
    // front node for the outermost table.
    TqxServerBaseTable& source = aSource->Table();
    source.sbtRoot->GetExtractPassword(srcPassword);
    srcSourceName = source.FullName();
    srcTargetName = aTarget->Table().FullName();
    srcFailedName = aFailed->Table().FullName();
    TqxDataDictionary sourceDictionary;
    sourceDictionary.Assign(*source.sbtRoot->srtDictionary);
    TqxDataDictionary targetDictionary;
    targetDictionary.Assign(*aTarget->Table().sbtRoot->srtDictionary);
    AddNode(std::move(aSource), std::move(aTarget), std::move(aFailed));
    TqxTableMapperDescriptor mapper;
    // Pairs the nested tables of source and target by name, so that AddNested knows which table of
    // the copy each one goes to.
    mapper.MapAllTablesAndFieldsByName(sourceDictionary, targetDictionary, dlaFail);
    AddNested(mapper, u"");
    for (const auto& node : srcNodes) {
        if (node->srnFileNumber < 0 || node->srnID < 0)
            continue;
        const size_t file = size_t(node->srnFileNumber);
        // Both levels grow on demand and gaps stay null. A node with file 2 and ID 5 makes the map
        // at least 3 lists long and the list of file 2 at least 6 entries long, with the node at
        // index 5.
        if (srcIDMap.size() <= file)
            srcIDMap.resize(file + 1);
        auto& ids = srcIDMap[file];
        if (ids.size() <= size_t(node->srnID))
            ids.resize(size_t(node->srnID) + 1, nullptr);
        // A plain pointer into srcNodes, which owns the node; it stays valid when that vector
        // grows, because the nodes are allocated one by one.
        ids[size_t(node->srnID)] = node.get();
        // Several tables may share a file. It is listed once, so its blocks are read and counted
        // once and told apart by ID.
        if (std::find(srcFiles.begin(), srcFiles.end(), node->srnFileNumber) == srcFiles.end())
            srcFiles.push_back(node->srnFileNumber);
    }
    std::sort(srcFiles.begin(), srcFiles.end());
}

// The cursors go first, so that their tables can be inactive when the folder closes them; the
// database goes last because the folder was obtained from it.
TqxServerRecoverContainer::~TqxServerRecoverContainer() {
    TqxServerFolder* folder = srcSourceDatabase ? srcSourceDatabase->Folder() : nullptr;
    srcNodes.clear();
    if (folder != nullptr)
        folder->sfCloseInactiveTables();
    srcSourceDatabase.reset();
}

void TqxServerRecoverContainer::AddNode(TqxRestructureCursorPtr aSource,
                                        TqxRestructureCursorPtr aTarget,
                                        TqxRestructureCursorPtr aFailed) {
    srcNodes.push_back(std::make_unique<TqxServerRecoverNode>(this, std::move(aSource),
                                                              std::move(aTarget), std::move(aFailed)));
}

// Goes down the nested tables depth first, adding a node for each. The path joins the names with
// colons: Lines inside Orders becomes Orders:Lines, opened in the source as its full name, a colon
// and that path. A cursor that does not open raises, which ends the construction.
void TqxServerRecoverContainer::AddNested(const TqxBaseTableMapperDescriptor& aMapper,
                                          const std::u16string& aPath) {
    TqxServerDatabase& database = *srcSourceDatabase;
    for (int32_t i = 0; i < aMapper.TableCount(); ++i) {
        const TqxBaseTableMapperDescriptor& nested = *aMapper.TableDescriptor(i);
        const std::u16string path = aPath.empty() ? nested.Name() : aPath + u":" + nested.Name();
        // An empty mapping becomes a dot, so the test of the first character below always has one
        // to look at. A mapping starting with a dot is placed under the nested path, any other
        // directly under the root name.
        const std::u16string mapTo = nested.MapTo().empty() ? u"." : nested.MapTo();
        const auto named = [&](const std::u16string& aRoot) {
            return mapTo.front() == u'.' ? aRoot + u":" + path + u":" + mapTo
                                         : aRoot + u":" + mapTo;
        };
        const auto open = [&](const std::u16string& aName, TqxOpenMode aMode) {
            TqxAbstractCursor* cursor = nullptr;
            recoverCheck(database.sdCursorOpen(cursor, aName, srcPassword, false, aMode,
                                               smExclusive, false, database.Timeout(), true));
            return TqxRestructureCursorPtr(static_cast<TqxServerTableCursor*>(cursor));
        };
        TqxRestructureCursorPtr source = open(srcSourceName + u":" + path, omReadOnly);
        TqxRestructureCursorPtr target = open(named(srcTargetName), omReadWrite);
        TqxRestructureCursorPtr failed = open(named(srcFailedName), omReadWrite);
        AddNode(std::move(source), std::move(target), std::move(failed));
        AddNested(nested, path);
    }
}

// Summed in 64 bits and capped at the largest 32-bit value, so a huge table gives a total that is
// too low rather than one that has wrapped round to a small number.
uint32_t TqxServerRecoverContainer::TotalBlocks() const {
    const TqxServerRootTable& root = *srcNodes.front()->srnSourceCursor->Table().sbtRoot;
    uint64_t total = 0;
    for (const int32_t file : srcFiles)
        total += root.srtFiles[size_t(file)]->PhysicalBlockCount();
    return uint32_t(std::min<uint64_t>(total, UINT32_MAX));
}

TqxServerRecoverNode* TqxServerRecoverContainer::NodeFor(int32_t aFile, int32_t aID) const {
    // The ID comes from a block of a damaged file: checked before use.
    if (aFile < 0 || size_t(aFile) >= srcIDMap.size() || aID < 0)
        return nullptr;
    // Null is an ordinary answer here: the ID may lie past the end of the list or in one of its
    // gaps. RecoverFile then passes over the block.
    const auto& ids = srcIDMap[size_t(aFile)];
    return size_t(aID) < ids.size() ? ids[size_t(aID)] : nullptr;
}

void TqxServerRecoverContainer::TransferStreams() {
    TqxServerTableCursor& source = *srcNodes.front()->srnSourceCursor;
    TqxServerTableCursor& target = *srcNodes.front()->srnTargetCursor;
    TStringList names;
    if (source.sbcTableStreamGetList(names, true) != 0)
        return;
    for (int32_t i = 0; i < names.Count(); ++i) {
        const std::u16string name = names.Strings(i);
        // These two are not copied, so the target keeps its own.
        if (qxSameNameIC(name, u"DICT") || qxSameNameIC(name, u"$TableName"))
            continue;
        try {
            TqxMemoryStream stream;
            if (source.sbcTableStreamRead(name, stream, true) != 0)
                continue;
            // Reading left the position behind the data just received; the write has to start from
            // the beginning.
            stream.SetPosition(0);
            target.sbcTableStreamWrite(name, stream, true);
        } catch (const EqxBaseException&) {
            // A stream the damage took is no reason to stop.
        }
    }
}

uint32_t TqxServerRecoverContainer::RecoverFile(int32_t aFile) {
    TqxBaseFile& file = *srcNodes.front()->srnSourceCursor->Table().sbtRoot->srtFiles[size_t(aFile)];
    // One block image at a time, whatever the file's size.
    std::vector<uint8_t> block(file.DiskBlockBytes());
    uint32_t result = 0;
    const TqxBlockIteratorResult answer =
        file.IterateBlocks(nullptr, [&](void*, TqxBlockNumber aNumber, const uint8_t* aImage) {
            // Counts each block visited, whereas the written count leaves out those that came
            // without an image. With 10 blocks, 2 of them without an image, the counts end at 10
            // and 8.
            ++srcBlocksRead;
            if (aImage != nullptr) {
                ++srcBlocksWritten;
                if (TqxServerRecoverNode* node =
                        NodeFor(aFile, file.fiHeaderAccessFactory->GetID(aImage))) {
                    // The image is read-only, while RecoverBlock takes a block that may be
                    // changed, so the node works on a copy.
                    std::copy_n(aImage, block.size(), block.data());
                    result = node->RecoverBlock(block.data(), aNumber);
                }
            }
            if (result == TqxServerRecoverNode::kStopped)
                return birStop;
            // A snapshot that answers true asks for the work to end, and its code replaces
            // whatever the block gave. Work still commits afterwards, so a cancelled recovery
            // keeps the records stored so far.
            if (srcOwner != nullptr && srcOwner->MakeSnapshot(srcBlocksRead, srcBlocksWritten, 0))
                result = qxeUpdateAborted;
            return result == 0 ? birContinue : birStop;
        });
    // kStopped is an internal mark and must not leave this method as an error code. Cleared to 0
    // while the answer is still a stop, it becomes qxeRecoveryFailed below, as does a stop by the
    // block iteration itself.
    if (result == TqxServerRecoverNode::kStopped)
        result = 0;
    if (answer == birStop && result == 0)
        result = EqxBaseException::qxSetMessage(qxeRecoveryFailed, u"Recovery failed.");
    return result;
}

// Returns 0 or the first error. The files are read in ascending order and the first failing one
// ends the loop, but the transaction is committed either way.
uint32_t TqxServerRecoverContainer::Work() {
    TransferStreams();
    TimeoutSet(TqxServerRecoverTaskInfo::kDeadline, true);
    TimeoutNestEnter();
    auto& context = static_cast<TqxServerTransContext&>(*srcSourceDatabase->TransContext());
    uint32_t result = context.stcTransactionStart(false, false, false, false, false);
    if (result == 0) {
        for (const int32_t file : srcFiles) {
            try {
                result = RecoverFile(file);
            } catch (...) {
                result = srcSourceDatabase->asoConvertException(std::current_exception());
            }
            if (result != 0)
                break;
        }
        // Whatever the result: the records saved so far stay.
        uint32_t keptCode = 0;
        // The commit may convert an exception of its own and replace the last message, so code and
        // text are set aside first. They are put back only if the commit succeeded and the code is
        // the one being returned, so no message is paired with a foreign error.
        std::u16string keptText;
        EqxBaseException::GetLastConvertedException(keptCode, keptText);
        if (const uint32_t commit = context.stcTransactionCommit()) {
            result = commit;
        } else if (result != 0 && keptCode == result) {
            EqxBaseException::SetLastConvertedException(keptCode, keptText);
        }
        // A transaction still open after the commit means the records were not kept: success is
        // turned into an error, and the rollback repeats until no nested level is left open.
        if (context.stcInTransaction()) {
            if (result == 0)
                result = qxeExceptionWithoutCode;
            while (context.stcInTransaction())
                context.stcTransactionRollback();
        }
    }
    TimeoutNestLeave();
    return result;
}

// ---- task --------------------------------------------------------------------------------

TqxServerRecoverTaskInfo::TqxServerRecoverTaskInfo(
    TqxAbstractSession* aSession, std::unique_ptr<TqxServerRecoverContainer>& aContainer)
    : TqxServerTaskInfo(aSession, qxtpNormal, aContainer->TotalBlocks()),
      rtiContainer(std::move(aContainer)) {
    // Set only now, once the container belongs to the task; without an owner RecoverFile takes no
    // snapshots. The block total was taken in the base initializer, which runs before the
    // container is moved out of the caller's pointer.
    rtiContainer->srcOwner = this;
}

// The counts are read before the container is destroyed, and the error text is saved because
// closing the cursors may replace it. The closing snapshot, which carries the final code, comes
// after the container has gone.
void TqxServerRecoverTaskInfo::DoWork() {
    const uint32_t error = rtiContainer->Work();
    const uint32_t read = rtiContainer->BlocksRead();
    const uint32_t written = rtiContainer->BlocksWritten();
    uint32_t keptCode = 0;
    std::u16string keptText;
    EqxBaseException::GetLastConvertedException(keptCode, keptText);
    rtiContainer.reset();
    if (error != 0 && keptCode == error)
        EqxBaseException::SetLastConvertedException(keptCode, keptText);
    MakeSnapshot(read, written, error);
}

// The base class part comes first, since the work uses the container. If DoWork has already
// released it, the reset does nothing.
void TqxServerRecoverTaskInfo::PrepareDestroy() {
    TqxServerTaskInfo::PrepareDestroy();
    rtiContainer.reset();
}
