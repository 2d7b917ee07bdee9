/*
 * Turns numeric error codes into fixed English texts and unwraps resource strings. The texts sit
 * in one constant table ordered by code, and a lookup is a range check, a binary search and an
 * equality check, with one shared fallback text for whatever the table does not list. The order
 * the search relies on is proved while compiling, so a misplaced row stops the build instead of
 * making some codes unfindable. Nothing here is changed at run time, and each caller gets a string
 * of its own.
 */
#include "engine/ll/qxllError.h"

#include <algorithm>
#include <iterator>

namespace {

// One row of the table. It holds only a number and a pointer, so the whole table can be a
// compile-time constant that the checks below are able to read.
struct ErrorMessage {
    uint32_t code;
    // Points to a string literal, which lives as long as the program, so rows own nothing and need
    // no cleanup.
    const char16_t* text;
};

// Sorted by code; looked up by binary search. The texts are quoted exactly,
// including their inconsistent final full stops and typos.
constexpr ErrorMessage kMessages[] = {
    {0x2107, u"System has been illegally re-entered."},
    {0x2201, u"At beginning of table."},
    {0x2202, u"At end of table."},
    {0x2204, u"Record/Key deleted."},
    {0x2205, u"No current record."},
    {0x2206, u"Could not find record."},
    {0x2207, u"End of BLOB."},
    {0x2208, u"Could not find object."},
    {0x2301, u"Corrupt table/index header."},
    {0x2302, u"Corrupt file - other than header."},
    {0x2305, u"Corrupt index."},
    {0x2401, u"Read failure."},
    {0x2402, u"Write failure."},
    {0x2403, u"Cannot access directory."},
    {0x2405, u"Cannot access file. File may be in use by another process."},
    {0x2501, u"Insufficient memory for this operation."},
    {0x2507, u"Table is full."},
    {0x250E, u"Too many clients."},
    {0x250F, u"Too many indexes on table."},
    {0x2601, u"Key violation."},
    {0x2602, u"Minimum validity check failed."},
    {0x2603, u"Maximum validity check failed."},
    {0x2604, u"Field value required."},
    {0x2605, u"Master record missing."},
    {0x2606, u"Master has detail records. Cannot delete or modify."},
    {0x260C, u"Field is blank."},
    {0x2617, u"Expression validity check failed."},
    {0x2701, u"Number is out of range."},
    {0x2702, u"Invalid parameter."},
    {0x2706, u"Invalid handle to the function."},
    {0x2708, u"Cannot open file."},
    {0x270D, u"Index does not exist."},
    {0x270E, u"Invalid offset into the BLOB."},
    {0x270F, u"Invalid descriptor number."},
    {0x2710, u"Invalid field type."},
    {0x2711, u"Invalid field descriptor."},
    {0x2712, u"Invalid field transformation."},
    {0x2713, u"Invalid record structure."},
    {0x2714, u"Invalid descriptor."},
    {0x2715, u"Invalid array of index descriptors."},
    {0x2719, u"Name not unique in this context."},
    {0x271E, u"Unknown database."},
    {0x271F, u"Invalid password given."},
    {0x2722, u"The alias references a directory that does not exist."},
    {0x2723, u"Translate Error. Value out of bounds."},
    {0x2724, u"Cannot set cursor of one table to another."},
    {0x2725, u"Bookmarks do not match table."},
    {0x2726, u"Invalid index name."},
    {0x2727, u"Invalid index descriptor."},
    {0x2728, u"Table does not exist."},
    {0x272B, u"Index already exists."},
    {0x272D, u"Invalid BLOB length."},
    {0x272E, u"Invalid BLOB handle in record buffer."},
    {0x272F, u"Table is open."},
    {0x2734, u"Unknown user name or password."},
    {0x2736, u"Invalid field name."},
    {0x2737, u"Invalid table name."},
    {0x273A, u"Invalid file extension."},
    {0x273B, u"Invalid language Driver."},
    {0x2742, u"Filter handle is invalid"},
    {0x2743, u"Invalid Filter"},
    {0x2753, u"Invalid alias name."},
    {0x2754, u"Invalid name."},
    {0x2801, u"Record locked by another user."},
    {0x2805, u"File is locked."},
    {0x2809, u"Lock time out."},
    {0x280D, u"Object cannot be opened for exclusive use."},
    {0x280E, u"Conflicting lock in this session."},
    {0x280F, u"A deadlock was detected. You need to rollback this transaction."},
    {0x2810, u"A user transaction is already in progress."},
    {0x2811, u"No user transaction is currently in progress."},
    {0x2812, u"Record lock failed."},
    {0x2813, u"Couldn't perform the edit because another user changed the record."},
    {0x2814, u"Couldn't perform the edit because another user deleted or moved the record."},
    {0x2902, u"Insufficient table rights for operation."},
    {0x2905, u"Database is read only."},
    {0x2906, u"Trying to modify read-only field."},
    {0x2907, u"Encrypted tables not supported."},
    {0x2A01, u"Field is not a BLOB."},
    {0x2A04, u"Operation not applicable."},
    {0x2A05, u"Table is not indexed."},
    {0x2A08, u"Objects are not owned by the same session."},
    {0x2A0B, u"Table is read only."},
    {0x2A0C, u"No associated index."},
    {0x2B27, u"Unknown internal operating system error."},
    {0x2B6A, u"No ServerEngine is connected to the CommandHandler."},
    {0x2C0C, u"Lost communication with network server."},
    {0x2C0E, u"Cannot locate or connect to network server."},
    {0x2E78, u"General BLOB error."},
    {0x2F07, u"Server is incompatible version."},
    {0x2F08, u"Higher table level required"},
    {0x3001, u"Capability not supported."},
    {0x3302, u"BLOB has been modified."},
    {0x3304, u"Table already exists."},
    {0x3306, u"Update aborted."},
    {0x3C00, u"TqxBaseFile contains invalid data"},
    {0x3C03, u"File could not be closed"},
    {0x3C20, u"Error when copying a file"},
    {0x3C21, u"Error when deleting a file"},
    {0x3C22, u"Error when renaming a file"},
    {0x3C31, u"Block number is either < 0, or >= number of blocks in file"},
    {0x3C34, u"Record reference number is invalid"},
    {0x3C35, u"Block read from file is not a data block"},
    {0x3C36, u"A TqxServerEngine without file header access factories has been detected. Please "
             u"add \"qxseAllEngines\" to your program's USES clause, and recompile."},
    {0x3C37, u"The table cannot be opened because it was created with a newer version of Orbelle."},
    {0x3C38, u"Block read from file is not a heap block"},
    {0x3C3D, u"Block read from file is not a stream block"},
    {0x3C40, u"Block read from file is not an index block"},
    {0x3C41, u"Index number passed to routine is out of range"},
    {0x3C50, u"An error occurred when opening the external file for a file BLOB"},
    {0x3C51, u"An error occurred when reading the external file for a file BLOB"},
    {0x3C52, u"An error occurred when closing the external file for a file BLOB"},
    {0x3C53, u"The transaction was corrupt due to an earlier failure. No commit took place. You "
             u"need to rollback this transaction."},
    {0x3C54, u"The filter timed out."},
    {0x3C65, u"The operation could not be completed in the allotted time."},
    {0x3C69, u"The session is not connected to a server engine."},
    {0x3C80, u"The cursor dictionaries are incompatible. Verify the correct field types, lengths, "
             u"units, and decimal places have been specified."},
    {0x3C81, u"The cursors may not reference the same table for this operation."},
    {0x3C82, u"BLOB size exceeds maximum size."},
    {0x3C83, u"Sub-Engine is incompatible with the selected file header structure."},
    {0x3C84, u"Invalid segment number"},
    {0x3C85, u"Segment has been deleted"},
    {0x3C86, u"Maximum key size has been exceeded"},
    {0x3C87, u"Maximum record size has been exceeded"},
    {0x3C88, u"Temporary Storage: Invalid block number"},
    {0x3C89, u"Temporary Storage: Full"},
    {0x3C8A, u"Incompatible stream"},
    {0x3C8B, u"Unsupported dictionary descriptor"},
    {0x3C8C, u"The data dictionary is read only"},
    {0x3C8D, u"Duplicated autoinc field"},
    {0x3C8E, u"Object is currently in use"},
    {0x3C8F, u"Specified sub-engine is not supported"},
    {0x3C90, u"Specified file header access is not supported"},
    {0x3C91, u"Servername of the transport is not set"},
    {0x3C92, u"Duplicated RecRev field"},
    {0x3C93, u"A SIGNAL has be raised"},
    {0x3C94, u"The databases may not reference the same folder for this operation."},
    {0x3C95, u"Recovery failed."},
    {0x3C97, u"Index is not empty."},
    {0x3CA1, u"Unknown (unexpected exception object raised)"},
    {0x3CA2, u"Message is unrecognized."},
};

// Compares each row with the one before it and stops at the first pair out of order. It is
// constexpr so that the assertion below can run it during compilation; at run time it costs
// nothing. Equal codes count as out of order too, because a binary search would only ever reach
// the first of two rows with the same code.
constexpr bool sortedByCode() {
    // Starts at 1 because row 0 has no predecessor. With 0x2204 followed by 0x2202 the test 0x2204
    // >= 0x2202 holds and the result is false.
    for (size_t i = 1; i < std::size(kMessages); ++i)
        if (kMessages[i - 1].code >= kMessages[i].code)
            return false;
    return true;
}
// A new row must go in at its numeric place, not at the end: 0x2603 belongs between 0x2602 and
// 0x2604.
static_assert(sortedByCode(), "the message table must stay sorted");
// Catches a row lost or added by accident, which the order check would not notice. Change the
// number together with the table.
static_assert(std::size(kMessages) == 141);

// The answer for every code without a row. It does not contain the code, so a caller that wants
// the number in its report has to add it. The row for 0x3CA1 has a similar beginning but is an
// ordinary listed message.
constexpr char16_t kUnknownCode[] = u"Unknown (server exception object has unknown error code)";

} // namespace

// Never fails on a strange code: zero, negative, too large and unlisted values all give the
// fallback text. The parameter is wider than the table's codes, so a caller can pass a signed or
// 64-bit value as it is and leave the range check to this function.
std::u16string qxErrorCodeMessage(int64_t code) {
    // Must come before the narrowing cast below. Without it 0x100002201 would lose its upper half,
    // become 0x2201 and return "At beginning of table.", a message for a different error.
    if (code <= 0 || code > 0xFFFF)
        return kUnknownCode;
    // Finds the first row whose code is not less than the one sought, in about eight comparisons.
    // The comparator takes a row on the left and a bare code on the right, the argument order
    // lower_bound uses, so no dummy row has to be built for the search.
    const auto it =
        std::lower_bound(std::begin(kMessages), std::end(kMessages), static_cast<uint32_t>(code),
                         [](const ErrorMessage& m, uint32_t c) { return m.code < c; });
    // A lower bound is not yet a match. 0x2203 lands on the row for 0x2204 and is rejected by the
    // comparison; 0x3CA3 lies past the last row and gives the end, which must be tested first
    // because it cannot be dereferenced.
    if (it == std::end(kMessages) || it->code != code)
        return kUnknownCode;
    // Copies the literal into the returned string.
    return it->text;
}

// Gives the text held by the resource record as an owned string, so the result stays valid
// whatever later happens to the record.
std::u16string qxLoadResString(const TqxResString& res) {
    // A null pointer must not reach the string's constructor, where it would be undefined
    // behaviour, so a record without a text is given a literal instead.
    return res.text ? res.text : u"";
}
