/*
 * Turns failed deletes and renames of the platform's file system into engine exceptions that name
 * the attempted action, and joins names as plain text without normalising them.
 */
#include "engine/storage/files/qxsrFileHandling.h"

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/text/qxllText.h"
#include "platform/files/qxpFiles.h"

void qxDeleteFileChecked(std::u16string_view aFileName, TqxpFileSystem* aFileSystem) {
    try {
        (aFileSystem != nullptr ? *aFileSystem : qxpLocalFileSystem()).Remove(qxUtf16ToUtf8(aFileName));
    } catch (const EqxpFileError& e) {
        // The exception maker is passed no error number, so the system's goes into errno right
        // before it, with no other call between.
        errno = e.Errno();
        throw qxCreateOSErrorExceptionFmt<EqxFileManagementException>(
            qxeFileDeleteFailed, "DeleteFile (\"%s\")", aFileName);
    }
}

void qxRenameFileChecked(std::u16string_view aOldName, std::u16string_view aNewName) {
    try {
        // Unlike the delete, this works on the local file system alone.
        qxpLocalFileSystem().Rename(qxUtf16ToUtf8(aOldName), qxUtf16ToUtf8(aNewName));
    } catch (const EqxpFileError& e) {
        errno = e.Errno();
        throw qxCreateOSErrorExceptionFmt<EqxFileManagementException>(
            qxeFileRenameFailed, "RenameFile (from \"%s\" to \"%s\")", aOldName, aNewName);
    }
}

std::u16string qxJoinPath(std::u16string_view aFolder, std::u16string_view aName) {
    std::u16string path(aFolder);
    // An empty folder adds no slash, which would make a relative name absolute: "" and "t" give
    // "t".
    if (!path.empty() && path.back() != u'/')
        path += u'/';
    return path.append(aName);
}

std::u16string qxJoinExtension(std::u16string_view aName, std::u16string_view aExtension) {
    return std::u16string(aName).append(u".").append(aExtension);
}
