// The long-text conversions on a formatted text of n characters: the tagged
// form (rtf2html), the stored form (RTF2string) and reading it back
// (String2RTF). Each walks the text's runs once, so the cost per character
// stays flat as n grows: the reported complexity is O(N).
#include "card/components/konwersje_rtf.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextCursor>
#include <QTextEdit>

#include <cstdlib>
#include <memory>

namespace {

void ensureApplication() {
    static std::unique_ptr<QApplication> application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "rtf_bench";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QApplication>(argc, argv);
    }();
}

// n characters of Polish text in words of changing format and paragraphs of
// about 500 characters.
void fill(QTextEdit& edit, int n) {
    static const QString words[] = {u"Zażółć "_qs, u"gęślą "_qs, u"jaźń "_qs, u"αβγ "_qs,
                                    u"H2O "_qs,    u"€ "_qs,     u"text "_qs};
    QTextCursor cursor(edit.document());
    int written = 0;
    for (int w = 0; written < n; ++w) {
        QTextCharFormat format;
        format.setFontWeight(w % 3 == 0 ? QFont::Bold : QFont::Normal);
        format.setFontItalic(w % 5 == 1);
        format.setFontUnderline(w % 7 == 2);
        format.setVerticalAlignment(w % 11 == 3 ? QTextCharFormat::AlignSuperScript
                                                : QTextCharFormat::AlignNormal);
        const QString& word = words[w % std::size(words)];
        cursor.insertText(word, format);
        written += static_cast<int>(word.size());
        if (w % 80 == 79) {
            cursor.insertBlock();
            ++written;
        }
    }
}

void BM_rtf2html(benchmark::State& state) {
    ensureApplication();
    QTextEdit edit;
    fill(edit, static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(rtf2html(edit));
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RTF2string(benchmark::State& state) {
    ensureApplication();
    QTextEdit edit;
    fill(edit, static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(RTF2string(edit));
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_String2RTF(benchmark::State& state) {
    ensureApplication();
    QTextEdit edit;
    fill(edit, static_cast<int>(state.range(0)));
    const QString stored = RTF2string(edit);
    QTextEdit target;
    const QFont font(QStringLiteral("Liberation Sans"), 11);
    for (auto _ : state)
        String2RTF(stored, target, font);
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_rtf2html)->RangeMultiplier(2)->Range(5000, 320000)->Arg(20000)->Complexity();
BENCHMARK(BM_RTF2string)->RangeMultiplier(2)->Range(5000, 320000)->Arg(20000)->Complexity();
BENCHMARK(BM_String2RTF)->RangeMultiplier(2)->Range(5000, 320000)->Arg(20000)->Complexity();
