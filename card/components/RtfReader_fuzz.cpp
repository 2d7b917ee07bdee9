// Fuzz target: an input is a stored long text, read into a document. What the
// reader made must survive our writer: the written RTF is 7-bit ASCII and
// reads back to the same text and the same formats run by run.
#include "card/components/RtfReader.h"
#include "card/components/RtfTestSupport.h"
#include "card/components/RtfWriter.h"

#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdlib>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Documents need the font database; no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static std::unique_ptr<QGuiApplication> application =
        std::make_unique<QGuiApplication>(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    QTextDocument first;
    QTextCursor cursor(&first);
    RtfInsert(input, cursor);

    const std::string rtf = RtfWrite(first);
    for (const char c : rtf)
        if (static_cast<unsigned char>(c) >= 0x80)
            std::abort();
    QTextDocument second;
    QTextCursor again(&second);
    RtfInsert(rtf, again);
    if (Runs(first) != Runs(second))
        std::abort();
    return 0;
}
