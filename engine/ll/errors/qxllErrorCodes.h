// The engine error codes: each named once, with its message.
//
// An engine error code fits in 16 bits: the high byte is the class of the
// error, the low byte its number within the class. 0 is success.
//
//   0x21 system state             0x2A operations that do not apply
//   0x22 not found                0x2B operating system, component links
//   0x23 corrupt data             0x2C network
//   0x24 input and output         0x2E BLOB in general
//   0x25 limits                   0x2F versions of peers and tables
//   0x26 integrity                0x30 capability not supported
//   0x27 invalid requests         0x33 other
//   0x28 locking, transactions    0x3C the engine's own errors
//   0x29 rights, read-only state
//
// Code raises and compares these names, never the numbers. The message table
// of qxErrorCodeMessage is made from the same list; the messages are the
// engine's own texts, quoted exactly (inconsistent full stops and typos
// included). A new code goes into the list in ascending order.
#pragma once

#include <cstdint>

// X(name, code, message), in ascending order of code.
// clang-format off
#define QX_ERROR_CODES(X) \
    X(qxeIllegalReentry, 0x2107, u"System has been illegally re-entered.") \
    X(qxeAtBeginningOfTable, 0x2201, u"At beginning of table.") \
    X(qxeAtEndOfTable, 0x2202, u"At end of table.") \
    X(qxeRecordDeleted, 0x2204, u"Record/Key deleted.") \
    X(qxeNoCurrentRecord, 0x2205, u"No current record.") \
    X(qxeRecordNotFound, 0x2206, u"Could not find record.") \
    X(qxeEndOfBlob, 0x2207, u"End of BLOB.") \
    X(qxeObjectNotFound, 0x2208, u"Could not find object.") \
    X(qxeCorruptHeader, 0x2301, u"Corrupt table/index header.") \
    X(qxeCorruptFile, 0x2302, u"Corrupt file - other than header.") \
    X(qxeCorruptIndex, 0x2305, u"Corrupt index.") \
    X(qxeReadFailure, 0x2401, u"Read failure.") \
    X(qxeWriteFailure, 0x2402, u"Write failure.") \
    X(qxeCannotAccessDirectory, 0x2403, u"Cannot access directory.") \
    X(qxeCannotAccessFile, 0x2405, u"Cannot access file. File may be in use by another process.") \
    X(qxeInsufficientMemory, 0x2501, u"Insufficient memory for this operation.") \
    X(qxeTableFull, 0x2507, u"Table is full.") \
    X(qxeTooManyClients, 0x250E, u"Too many clients.") \
    X(qxeTooManyIndexes, 0x250F, u"Too many indexes on table.") \
    X(qxeRefIntNestedTooDeeply, 0x2510, u"Referential integrity actions nested too deeply.") \
    X(qxeKeyViolation, 0x2601, u"Key violation.") \
    X(qxeMinimumValidityFailed, 0x2602, u"Minimum validity check failed.") \
    X(qxeMaximumValidityFailed, 0x2603, u"Maximum validity check failed.") \
    X(qxeFieldValueRequired, 0x2604, u"Field value required.") \
    X(qxeMasterRecordMissing, 0x2605, u"Master record missing.") \
    X(qxeMasterHasDetails, 0x2606, u"Master has detail records. Cannot delete or modify.") \
    X(qxeFieldIsBlank, 0x260C, u"Field is blank.") \
    X(qxeExpressionValidityFailed, 0x2617, u"Expression validity check failed.") \
    X(qxeNumberOutOfRange, 0x2701, u"Number is out of range.") \
    X(qxeInvalidParameter, 0x2702, u"Invalid parameter.") \
    X(qxeInvalidHandle, 0x2706, u"Invalid handle to the function.") \
    X(qxeCannotOpenFile, 0x2708, u"Cannot open file.") \
    X(qxeIndexDoesNotExist, 0x270D, u"Index does not exist.") \
    X(qxeInvalidBlobOffset, 0x270E, u"Invalid offset into the BLOB.") \
    X(qxeInvalidDescriptorNumber, 0x270F, u"Invalid descriptor number.") \
    X(qxeInvalidFieldType, 0x2710, u"Invalid field type.") \
    X(qxeInvalidFieldDescriptor, 0x2711, u"Invalid field descriptor.") \
    X(qxeInvalidFieldTransformation, 0x2712, u"Invalid field transformation.") \
    X(qxeInvalidRecordStructure, 0x2713, u"Invalid record structure.") \
    X(qxeInvalidDescriptor, 0x2714, u"Invalid descriptor.") \
    X(qxeInvalidIndexDescriptorArray, 0x2715, u"Invalid array of index descriptors.") \
    X(qxeNameNotUnique, 0x2719, u"Name not unique in this context.") \
    X(qxeUnknownDatabase, 0x271E, u"Unknown database.") \
    X(qxeInvalidPassword, 0x271F, u"Invalid password given.") \
    X(qxeAliasDirectoryMissing, 0x2722, u"The alias references a directory that does not exist.") \
    X(qxeTranslateOutOfBounds, 0x2723, u"Translate Error. Value out of bounds.") \
    X(qxeCursorOfAnotherTable, 0x2724, u"Cannot set cursor of one table to another.") \
    X(qxeBookmarksDoNotMatch, 0x2725, u"Bookmarks do not match table.") \
    X(qxeInvalidIndexName, 0x2726, u"Invalid index name.") \
    X(qxeInvalidIndexDescriptor, 0x2727, u"Invalid index descriptor.") \
    X(qxeTableDoesNotExist, 0x2728, u"Table does not exist.") \
    X(qxeIndexAlreadyExists, 0x272B, u"Index already exists.") \
    X(qxeInvalidBlobLength, 0x272D, u"Invalid BLOB length.") \
    X(qxeInvalidBlobHandle, 0x272E, u"Invalid BLOB handle in record buffer.") \
    X(qxeTableIsOpen, 0x272F, u"Table is open.") \
    X(qxeUnknownUserOrPassword, 0x2734, u"Unknown user name or password.") \
    X(qxeInvalidFieldName, 0x2736, u"Invalid field name.") \
    X(qxeInvalidTableName, 0x2737, u"Invalid table name.") \
    X(qxeInvalidFileExtension, 0x273A, u"Invalid file extension.") \
    X(qxeInvalidLanguageDriver, 0x273B, u"Invalid language Driver.") \
    X(qxeInvalidFilterHandle, 0x2742, u"Filter handle is invalid") \
    X(qxeInvalidFilter, 0x2743, u"Invalid Filter") \
    X(qxeInvalidAliasName, 0x2753, u"Invalid alias name.") \
    X(qxeInvalidName, 0x2754, u"Invalid name.") \
    X(qxeRecordLocked, 0x2801, u"Record locked by another user.") \
    X(qxeFileLocked, 0x2805, u"File is locked.") \
    X(qxeLockTimeout, 0x2809, u"Lock time out.") \
    X(qxeExclusiveUseRefused, 0x280D, u"Object cannot be opened for exclusive use.") \
    X(qxeConflictingLock, 0x280E, u"Conflicting lock in this session.") \
    X(qxeDeadlock, 0x280F, u"A deadlock was detected. You need to rollback this transaction.") \
    X(qxeTransactionInProgress, 0x2810, u"A user transaction is already in progress.") \
    X(qxeNoTransactionInProgress, 0x2811, u"No user transaction is currently in progress.") \
    X(qxeRecordLockFailed, 0x2812, u"Record lock failed.") \
    X(qxeRecordChangedByOther, 0x2813, u"Couldn't perform the edit because another user changed the record.") \
    X(qxeRecordDeletedByOther, 0x2814, u"Couldn't perform the edit because another user deleted or moved the record.") \
    X(qxeInsufficientRights, 0x2902, u"Insufficient table rights for operation.") \
    X(qxeDatabaseReadOnly, 0x2905, u"Database is read only.") \
    X(qxeFieldReadOnly, 0x2906, u"Trying to modify read-only field.") \
    X(qxeEncryptionNotSupported, 0x2907, u"Encrypted tables not supported.") \
    X(qxeNotABlob, 0x2A01, u"Field is not a BLOB.") \
    X(qxeNotApplicable, 0x2A04, u"Operation not applicable.") \
    X(qxeTableNotIndexed, 0x2A05, u"Table is not indexed.") \
    X(qxeDifferentSessions, 0x2A08, u"Objects are not owned by the same session.") \
    X(qxeTableReadOnly, 0x2A0B, u"Table is read only.") \
    X(qxeNoAssociatedIndex, 0x2A0C, u"No associated index.") \
    X(qxeOSError, 0x2B27, u"Unknown internal operating system error.") \
    X(qxeNoServerEngineConnected, 0x2B6A, u"No ServerEngine is connected to the CommandHandler.") \
    X(qxeNetworkConnectionLost, 0x2C0C, u"Lost communication with network server.") \
    X(qxeNetworkServerUnreachable, 0x2C0E, u"Cannot locate or connect to network server.") \
    X(qxeGeneralBlobError, 0x2E78, u"General BLOB error.") \
    X(qxeIncompatibleVersion, 0x2F07, u"Server is incompatible version.") \
    X(qxeHigherTableLevelRequired, 0x2F08, u"Higher table level required") \
    X(qxeCapabilityNotSupported, 0x3001, u"Capability not supported.") \
    X(qxeBlobModified, 0x3302, u"BLOB has been modified.") \
    X(qxeTableAlreadyExists, 0x3304, u"Table already exists.") \
    X(qxeUpdateAborted, 0x3306, u"Update aborted.") \
    X(qxeInvalidFileData, 0x3C00, u"TqxBaseFile contains invalid data") \
    X(qxeFileNotClosed, 0x3C03, u"File could not be closed") \
    X(qxeFileCopyFailed, 0x3C20, u"Error when copying a file") \
    X(qxeFileDeleteFailed, 0x3C21, u"Error when deleting a file") \
    X(qxeFileRenameFailed, 0x3C22, u"Error when renaming a file") \
    X(qxeInvalidBlockNumber, 0x3C31, u"Block number is either < 0, or >= number of blocks in file") \
    X(qxeInvalidRecordReference, 0x3C34, u"Record reference number is invalid") \
    X(qxeNotADataBlock, 0x3C35, u"Block read from file is not a data block") \
    X(qxeNoFileHeaderAccess, 0x3C36, u"A TqxServerEngine without file header access factories has been detected. Please add \"qxseAllEngines\" to your program's USES clause, and recompile.") \
    X(qxeTableFromNewerVersion, 0x3C37, u"The table cannot be opened because it was created with a newer version of Orbelle.") \
    X(qxeNotAHeapBlock, 0x3C38, u"Block read from file is not a heap block") \
    X(qxeNotAStreamBlock, 0x3C3D, u"Block read from file is not a stream block") \
    X(qxeNotAnIndexBlock, 0x3C40, u"Block read from file is not an index block") \
    X(qxeIndexNumberOutOfRange, 0x3C41, u"Index number passed to routine is out of range") \
    X(qxeFileBlobOpenFailed, 0x3C50, u"An error occurred when opening the external file for a file BLOB") \
    X(qxeFileBlobReadFailed, 0x3C51, u"An error occurred when reading the external file for a file BLOB") \
    X(qxeFileBlobCloseFailed, 0x3C52, u"An error occurred when closing the external file for a file BLOB") \
    X(qxeCorruptTransaction, 0x3C53, u"The transaction was corrupt due to an earlier failure. No commit took place. You need to rollback this transaction.") \
    X(qxeFilterTimedOut, 0x3C54, u"The filter timed out.") \
    X(qxeTimedOut, 0x3C65, u"The operation could not be completed in the allotted time.") \
    X(qxeSessionNotConnected, 0x3C69, u"The session is not connected to a server engine.") \
    X(qxeIncompatibleDictionaries, 0x3C80, u"The cursor dictionaries are incompatible. Verify the correct field types, lengths, units, and decimal places have been specified.") \
    X(qxeSameTableCursors, 0x3C81, u"The cursors may not reference the same table for this operation.") \
    X(qxeBlobTooLarge, 0x3C82, u"BLOB size exceeds maximum size.") \
    X(qxeIncompatibleSubEngine, 0x3C83, u"Sub-Engine is incompatible with the selected file header structure.") \
    X(qxeInvalidSegmentNumber, 0x3C84, u"Invalid segment number") \
    X(qxeSegmentDeleted, 0x3C85, u"Segment has been deleted") \
    X(qxeKeyTooLarge, 0x3C86, u"Maximum key size has been exceeded") \
    X(qxeRecordTooLarge, 0x3C87, u"Maximum record size has been exceeded") \
    X(qxeTempInvalidBlockNumber, 0x3C88, u"Temporary Storage: Invalid block number") \
    X(qxeTempStorageFull, 0x3C89, u"Temporary Storage: Full") \
    X(qxeIncompatibleStream, 0x3C8A, u"Incompatible stream") \
    X(qxeUnsupportedDescriptor, 0x3C8B, u"Unsupported dictionary descriptor") \
    X(qxeDictionaryReadOnly, 0x3C8C, u"The data dictionary is read only") \
    X(qxeDuplicatedAutoInc, 0x3C8D, u"Duplicated autoinc field") \
    X(qxeObjectInUse, 0x3C8E, u"Object is currently in use") \
    X(qxeSubEngineNotSupported, 0x3C8F, u"Specified sub-engine is not supported") \
    X(qxeFileHeaderAccessNotSupported, 0x3C90, u"Specified file header access is not supported") \
    X(qxeServerNameNotSet, 0x3C91, u"Servername of the transport is not set") \
    X(qxeDuplicatedRecRev, 0x3C92, u"Duplicated RecRev field") \
    X(qxeSignalRaised, 0x3C93, u"A SIGNAL has be raised") \
    X(qxeSameFolderDatabases, 0x3C94, u"The databases may not reference the same folder for this operation.") \
    X(qxeRecoveryFailed, 0x3C95, u"Recovery failed.") \
    X(qxeIndexNotEmpty, 0x3C97, u"Index is not empty.") \
    X(qxeUnexpectedException, 0x3CA1, u"Unknown (unexpected exception object raised)") \
    X(qxeMessageUnrecognized, 0x3CA2, u"Message is unrecognized.")
// clang-format on

#define QX_ERROR_CODE_CONSTANT(aName, aCode, aMessage) inline constexpr uint32_t aName = aCode;
QX_ERROR_CODES(QX_ERROR_CODE_CONSTANT)
#undef QX_ERROR_CODE_CONSTANT

// A code with no message of its own (qxErrorCodeMessage gives the unknown-code
// text): what an engine exception raised without a code is converted to at
// the engine's boundary.
inline constexpr uint32_t qxeExceptionWithoutCode = 0x3CA0;

// Texts raised with these codes for damage found in a table file, exactly as
// the exception carries them (%s a name, %d or %u a number):
//
// qxeCorruptHeader, the free list of block 0 names a live block (a change
// that would take it is refused):
//   "Corrupt table/index header: block 0 of file \"%s\" lists block %u as
//   free, but it is in use"
// qxeCorruptFile, a B*-tree node where a walk meets it does not fit the tree:
//   "Index \"%s\" of file \"%s\" is damaged at block %d: %s", the last part
//   one of "a leaf stands where an internal node belongs", "an internal node
//   stands where a leaf belongs", "the first leaf has a previous leaf", "the
//   last leaf has a next leaf", "the leaves of the tree lie at different
//   depths", "the root is a leaf, but the index header counts more nodes",
//   "the root is a leaf with neighbouring leaves", "the index header counts
//   fewer nodes than the tree has"
// qxeCorruptFile, an index header that does not fit its tree:
//   "Index \"%s\" of file \"%s\" is damaged in its header: %s", the last part
//   one of "it has no root but counts keys or nodes", "it has a root but
//   counts no nodes"
// qxeGeneralBlobError, a chain of the simple BLOB engine that comes back
// into itself:
//   "The chain of BLOB %d in file \"%s\" comes back to its block %d"
// qxeCorruptHeader (block 0) or qxeCorruptFile (any other block), a table
// file that ends before a block it is read for (%lld: where the block ends
// and the file's size, in bytes):
//   "File \"%s\" is shorter than its header says: block %u ends at byte
//   %lld, but the file holds only %lld bytes"
