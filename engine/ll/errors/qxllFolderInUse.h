// The error of a database folder that another program holds.
//
// A folder's transaction file is its claim against other programs: the
// engine that holds it for writing has the folder to itself, readers share
// it only with readers. An engine refused the folder answers
// qxeCannotAccessFile with this text, whatever road asked (SQL, cursors,
// data sets), and a program may tell its user which folder is held.
#pragma once

#include <string>
#include <string_view>

// "%s": the folder, without a trailing separator.
inline constexpr char qxFolderInUseText[] =
    "The database folder \"%s\" is in use by another program.";

// The folder of a text that ends with one made from qxFolderInUseText (a
// component's error puts its name in front); false for any other text.
inline bool qxFolderInUseFolder(std::u16string_view aText, std::u16string& aFolder) {
    constexpr std::u16string_view before = u"The database folder \"";
    constexpr std::u16string_view after = u"\" is in use by another program.";
    const size_t start = aText.find(before);
    if (start == std::u16string_view::npos || !aText.ends_with(after) ||
        aText.size() - start < before.size() + after.size())
        return false;
    aFolder = aText.substr(start + before.size(),
                           aText.size() - start - before.size() - after.size());
    return true;
}
