// Deleting and renaming files with the engine's errors, and joining names.
#pragma once

#include <string>
#include <string_view>

#include "engine/ll/errors/qxllServerOSException.h"

class TqxpFileSystem;

QX_DECLARE_EXCEPTION(EqxFileManagementException, EqxServerOSException);

// Deletes a file; qxeFileDeleteFailed with the action "DeleteFile ("<name>")" and the
// system's error on failure.
// On aFileSystem, this machine's when nullptr.
void qxDeleteFileChecked(std::u16string_view aFileName, TqxpFileSystem* aFileSystem = nullptr);
// Renames a file; qxeFileRenameFailed with the action "RenameFile (from "<old>" to "<new>")".
void qxRenameFileChecked(std::u16string_view aOldName, std::u16string_view aNewName);
// aFolder and aName with one "/" between them, unless aFolder is empty or
// ends with one.
std::u16string qxJoinPath(std::u16string_view aFolder, std::u16string_view aName);
// aName "." aExtension.
std::u16string qxJoinExtension(std::u16string_view aName, std::u16string_view aExtension);
