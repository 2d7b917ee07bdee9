// An error that ended a user's action, as the program tells it: its own
// message window titled "ZORVIK" with one Polish line; the technical text
// (address, HTTP status, the library's message) goes to the window's
// "Szczegóły" and to the log, never into the message itself.
#include "card/karta/karta.h"

#include "card/dane/dane.h"

#include "card/services/webserwisy.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/errors/qxllFolderInUse.h"
#include "platform/network/qxpHttp.h"
#include "platform/network/qxpSoap.h"
#include "platform/ui/qxpApplication.h"
#include "platform/xml/qxpXml.h"

#include <QDir>
#include <QtGlobal>

#include <string>

namespace {

// A service's error: the Polish line the service's calls put first, or
// aLinia where the text has none; the technical rest as the details.
std::pair<QString, QString> blad_uslugi(const std::exception& aBlad, const char* aLinia) {
    const QString text = QString::fromUtf8(aBlad.what());
    const qsizetype end = text.indexOf(u'\n');
    if (end > 0)
        return {text.left(end), text.mid(end + 1).trimmed()};
    return {QString::fromUtf8(aLinia), text};
}

// The folder of the engine's error "The database folder ... is in use by
// another program.", or a null text for any other error.
QString folder_zajety(const EqxBaseException& aBlad) {
    std::u16string folder;
    if (aBlad.GetErrorCode() != qxeCannotAccessFile ||
        !qxFolderInUseFolder(aBlad.GetProcessedErrorString(), folder))
        return QString();
    return QString::fromStdU16String(folder);
}

} // namespace

std::pair<QString, QString> Tf_karta::opis_bledu(std::exception_ptr aBlad) {
    try {
        std::rethrow_exception(aBlad);
    } catch (const EqxpHttpError& e) {
        return blad_uslugi(e, "Nie można połączyć się z bazą QIM XAW. Sprawdź połączenie z "
                              "siecią i spróbuj ponownie.");
    } catch (const EqxpSoapFault& e) {
        return blad_uslugi(e, "Baza QIM XAW odrzuciła zapytanie.");
    } catch (const EqxpSoapError& e) {
        return blad_uslugi(e, "Usługa bazy QIM XAW jest niedostępna lub odpowiedziała błędem. "
                              "Spróbuj ponownie później.");
    } catch (const EqxpXmlError& e) {
        return blad_uslugi(e, "Baza QIM XAW przysłała dane, których program nie może odczytać.");
    } catch (const EWebserwis& e) {
        return {QStringLiteral("Nie można skorzystać z bazy QIM XAW."),
                QString::fromUtf8(e.what())};
    } catch (const EBladTabeli& e) {
        return {e.Tekst(), e.Szczegoly()};
    } catch (const EqxBaseException& e) {
        const QString folder = folder_zajety(e);
        if (folder.isNull())
            return {QString::fromUtf8(e.what()), QString()};
        return {QStringLiteral("Folder danych „%1” jest używany przez inny program. Zamknij "
                               "tamten program i spróbuj ponownie.")
                    .arg(QDir::toNativeSeparators(folder)),
                QString::fromUtf8(e.what())};
    } catch (const std::exception& e) {
        // The program's own errors already say what happened, in Polish.
        return {QString::fromUtf8(e.what()), QString()};
    } catch (...) {
        return {QStringLiteral("Wystąpił nieoczekiwany błąd programu."), QString()};
    }
}

void Tf_karta::zglos_blad(std::exception_ptr aBlad) {
    const auto [tekst, szczegoly] = opis_bledu(aBlad);
    qWarning("ZORVIK: %s%s%s", qUtf8Printable(tekst), szczegoly.isEmpty() ? "" : " / ",
             qUtf8Printable(szczegoly));
    Tf_wiadomosc::Pokaz(F_Font, tekst, mtError, mbOK, 0, szczegoly);
}
