// The date check and the reading of a masked date edit.
#include "card/karta/karta.h"

#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpUiTesting.h"

#include <QProcess>

#include <vector>

namespace karta_daty_test {

// Checks the two steps that turn a typed date into a usable one: sprawdz_date grades a dd-MM-yyyy
// text against a latest and an earliest day, and wez_date reads a QDate out of a mask edit. The
// grading is tried on chosen cases and then on two centuries of calendar days, with Python's
// datetime as the independent judge. The limits are arguments, so each test sets its own.
class Daty : public TqxpUiTest {};

// 0 means incomplete, -1 no such calendar day, -2 after the latest day, -3 before the earliest, 1
// valid. A blank first digit of the day is accepted (" 5-05-2015" gives 1), a blank second one is
// not ("5 -05-2015" gives 0). Both limits count as valid days.
TEST_F(Daty, CheckTellsIncompleteInvalidLateEarlyAndValidDates) {
    const QDate today = QDate::currentDate();
    const QDate earliest(2010, 1, 1);
    const auto text = [](const QDate& date) { return date.toString(QStringLiteral("dd-MM-yyyy")); };
    const struct {
        QString date;
        int result;
    } cases[] = {
        {QStringLiteral("00-05-2015"), 0},
        {QStringLiteral("05-00-2015"), 0},
        {QStringLiteral("05-05-0000"), 0},
        {QStringLiteral("  -  -    "), 0},
        {QStringLiteral("  -05-2015"), 0},
        {QStringLiteral("5 -05-2015"), 0},
        {QStringLiteral(" 5-05-2015"), 1},
        {QStringLiteral("ab-05-2015"), 0},
        {QStringLiteral(""), 0},
        {QStringLiteral("31-02-2015"), -1},
        {QStringLiteral("29-02-2015"), -1},
        {QStringLiteral("29-02-2016"), 1},
        {QStringLiteral("32-01-2015"), -1},
        {QStringLiteral("01-13-2015"), -1},
        {text(today.addDays(1)), -2},
        {text(earliest.addDays(-1)), -3},
        {text(earliest), 1},
        {text(today), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date.toStdString());
        EXPECT_EQ(Tf_karta::sprawdz_date(c.date, today, earliest), c.result);
    }
}

TEST_F(Daty, EveryDayOf1899To2101AgreesWithPythonOnValidity) {
    // Python lists the valid days of every month number 1 to 12 and day 1 to
    // 31 of the years as one character each.
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import datetime, sys
out = []
for y in range(1899, 2102):
    for m in range(1, 13):
        for d in range(1, 32):
            try:
                datetime.date(y, m, d)
                out.append('1')
            except ValueError:
                out.append('0')
sys.stdout.write(''.join(out))
)")});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QByteArray valid = python.readAllStandardOutput();
    // 203 years * 12 * 31 = 75516 characters; the exact size keeps valid[i++] below in range.
    ASSERT_EQ(valid.size(), (2101 - 1899 + 1) * 12 * 31);
    // Limits far outside 1899 to 2101, so -2 and -3 cannot hide a wrong validity.
    const QDate latest(9999, 12, 31);
    const QDate earliest(1, 1, 1);
    qsizetype i = 0;
    int disagreements = 0;
    for (int y = 1899; y <= 2101; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= 31; ++d) {
                // The loops nest as in the Python script, so i stays on the same day.
                const int result = Tf_karta::sprawdz_date(
                    QString::asprintf("%.2d-%.2d-%.4d", d, m, y), latest, earliest);
                const int expected = valid[i++] == '1' ? 1 : -1;
                // Only the first five disagreements are printed, but all are counted.
                if (result != expected && ++disagreements <= 5)
                    ADD_FAILURE() << d << '-' << m << '-' << y << ": " << result;
            }
    EXPECT_EQ(disagreements, 0);
}

TEST_F(Daty, MaskedEditGivesItsDateOrNone) {
    TqxpMaskEdit edit(nullptr);
    edit.SetEditMask(QStringLiteral("99\\-99\\-9999;1;_"));
    const struct {
        const char* text;
        QDate date;
    } cases[] = {{"05-03-2015", QDate(2015, 3, 5)},
                 {"29-02-2016", QDate(2016, 2, 29)},
                 {"29-02-2015", QDate()},
                 {"05-  -2015", QDate()},
                 {"", QDate()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        edit.SetText(QString::fromLatin1(c.text));
        // A null QDate equals another null QDate, so the last three cases demand that no date
        // comes back.
        EXPECT_EQ(Tf_karta::wez_date(edit), c.date);
    }
}

} // namespace karta_daty_test
