// The engine contract: the checks of names that every layer applies before it
// passes a name on to the server engine.
//
// Table names. A table is named by its root name, optionally followed by the
// path of a nested table inside it, the parts joined by ":" (for example
// "Orders:Audit Log"). Inside a path "." stands for the table itself and ".."
// for the table above. A root name in angle brackets ("<Work>") or with three
// leading "#" names a global temporary table, one with two leading "#" a
// temporary table of one database.
//
// Each validation returns 0 or an engine error code and leaves the reason for
// the code in the thread's last-error slot, so the exception raised for the
// code carries it.
#pragma once

#include <cstdint>
#include <string_view>

// More than two characters enclosed in "<" and ">", or more than three
// beginning with exactly three "#".
bool qxIsGlobalTempTableName(std::u16string_view aName);
// More than two characters beginning with exactly two "#".
bool qxIsDatabaseTempTableName(std::u16string_view aName);
// At least two characters: "#" and then anything but "#".
bool qxIsSingleHashName(std::u16string_view aName);

// A root table name: no ":" in it (qxeInvalidTableName); a name of more than two
// characters written "<" name ">" is checked without its angle brackets;
// otherwise the name rule with code qxeInvalidTableName, empty not allowed, reserved ("$")
// names only when aAllowReserved. A failure on an empty name gives qxeTableDoesNotExist
// instead when aMustExist.
uint32_t qxValidateRootTableName(std::u16string_view aName, bool aMustExist, bool aAllowReserved);

// The path after a root name: every ":"-separated part is "." or "..", or
// passes the name rule with code qxeInvalidTableName (empty not allowed, reserved names
// allowed). The first failing part decides.
uint32_t qxValidateChildTableNames(std::u16string_view aPath);

// A full table name: the part before the first ":" as a root name (without
// the must-exist rule), the rest, when not empty, as a child path. Any
// failure on an empty name gives qxeTableDoesNotExist instead when aMustExist.
uint32_t qxValidateTableName(std::u16string_view aName, bool aMustExist, bool aAllowReserved);

// An alias (the name of a database folder): the name rule with code
// qxeInvalidAliasName, empty not allowed, reserved names allowed. A failure on
// an empty name gives qxeUnknownDatabase instead when aMustExist.
uint32_t qxValidateAliasName(std::u16string_view aName, bool aMustExist);

// Any other name of the contract: the name rule with code qxeInvalidName,
// empty not allowed, reserved names allowed. A failure on an empty name gives
// qxeObjectNotFound instead when aMustExist.
uint32_t qxValidateName(std::u16string_view aName, bool aMustExist);
