/*
 * Keeps one current printer and builds its QPrinter on demand, either for a system printer or for
 * a PDF file. Each request reads the environment again through Current, which decides the list
 * from Printers; PrinterIndex finds the chosen name in that list, and Device rebuilds the QPrinter
 * when the settings or the name have changed. ChooseFile should run before a painter begins on the
 * device, as Qt does not change the output file of an active printer. qxpPlayPage is independent
 * of this state and replays a recorded page.
 */
#include "platform/print/qxpPrinter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QPageSize>
#include <QPainter>
#include <QPicture>
#include <QPrinter>
#include <QPrintDialog>
#include <QPrinterInfo>

namespace {

constexpr int kDomyslnaRozdzielczoscPdf = 600;

struct TqxpPaperName {
    const char* name;
    QPageSize::PageSizeId id;
};

const TqxpPaperName kPdfPapers[] = {
    {"A4", QPageSize::A4},         {"A5", QPageSize::A5},       {"A3", QPageSize::A3},
    {"Letter", QPageSize::Letter}, {"Legal", QPageSize::Legal},
};

} // namespace

// The millimetre sizes are whole numbers, so px and py are averages over the page: 4960 pixels
// across 210 mm give a px of about 23.62. A size of zero gives 0 instead of a division by zero.
TqxpPageGeometry qxpPageGeometry(const QPaintDevice& device) {
    TqxpPageGeometry g;
    g.W = device.width();
    g.H = device.height();
    g.X = device.logicalDpiX();
    g.Y = device.logicalDpiY();
    g.HS = device.widthMM();
    g.VS = device.heightMM();
    g.px = g.HS > 0 ? double(g.W) / g.HS : 0;
    g.py = g.VS > 0 ? double(g.H) / g.VS : 0;
    return g;
}

// Which printers there are, as the environment says.
struct TqxpPrinter::Config {
    enum Kind { kSystem, kPdf, kNone } kind = kSystem;
    QString file;
    QPageSize::PageSizeId paper = QPageSize::A4;
    int dpi = kDomyslnaRozdzielczoscPdf;

    // Compares every field, so that Device notices a change of file, paper or resolution as well
    // as of kind.
    bool operator==(const Config&) const = default;
};

struct TqxpPrinter::State {
    std::unique_ptr<QPrinter> device;
    // deviceConfig and deviceName record what device was built for. They mean something only while
    // device exists, since Release leaves them as they are.
    Config deviceConfig;
    QString deviceName;
    // The chosen printer, by name; empty for the default.
    QString chosen;
    QString title;
};

TqxpPrinter::TqxpPrinter() : state_(std::make_unique<State>()) {}

namespace {

// A printer lives no longer than the application that made it.
void qxpReleasePrinterDevice() {
    // Runs when the application object is destroyed. The printer object is a function-local static
    // that lives until the process exits, so its QPrinter has to be freed earlier.
    qxpPrinter().Release();
}

} // namespace

void TqxpPrinter::Release() {
    // The chosen name and the title stay, so the next Device call builds the same printer again.
    // An output file picked in ChooseFile is lost, as only the QPrinter holds it.
    state_->device.reset();
}

// Defined here, where State is complete, because the unique_ptr to it cannot be destroyed from the
// header.
TqxpPrinter::~TqxpPrinter() = default;

TqxpPrinter::Config TqxpPrinter::Current() {
    Config config;
    // Without this variable the paper and resolution variables have no effect.
    if (!qEnvironmentVariableIsSet("QX_PDF_PRINTER"))
        return config;
    config.file = qEnvironmentVariable("QX_PDF_PRINTER");
    config.kind = config.file.isEmpty() ? Config::kNone : Config::kPdf;
    const QString paper = qEnvironmentVariable("QX_PDF_PRINTER_PAPER");
    // Case is ignored, so "letter" selects Letter. An unknown or missing name leaves A4, just as a
    // resolution that is not a positive number leaves 600 below.
    for (const TqxpPaperName& known : kPdfPapers)
        if (paper.compare(QLatin1StringView(known.name), Qt::CaseInsensitive) == 0)
            config.paper = known.id;
    bool ok = false;
    const int dpi = qEnvironmentVariableIntValue("QX_PDF_PRINTER_DPI", &ok);
    if (ok && dpi > 0)
        config.dpi = dpi;
    return config;
}

QStringList TqxpPrinter::Printers() {
    QStringList names;
    switch (Current().kind) {
    case Config::kNone:
        break;
    case Config::kPdf:
        return {QString::fromUtf16(kqxpPdfPrinterName)};
    case Config::kSystem:
        try {
            names = QPrinterInfo::availablePrinterNames();
        } catch (...) {
            names.clear();
        }
        break;
    }
    // Without a printer the card can still be previewed and printed to a
    // file.
    if (names.isEmpty())
        names.append(QString::fromUtf16(kqxpPdfFileName));
    return names;
}

int TqxpPrinter::PrinterIndex() {
    const QStringList names = Printers();
    if (names.isEmpty())
        return -1;
    // The choice is kept by name because positions can shift as printers come and go. If the name
    // is not in the list, the system's default printer is tried and then the first entry; the
    // stored choice is not cleared, so it applies again once that printer returns.
    int index = names.indexOf(state_->chosen);
    if (index < 0 && Current().kind == Config::kSystem)
        index = names.indexOf(QPrinterInfo::defaultPrinterName());
    return index < 0 ? 0 : index;
}

void TqxpPrinter::SetPrinterIndex(int index) {
    const QStringList names = Printers();
    if (index >= 0 && index < names.size())
        state_->chosen = names[index];
}

// The returned pointer belongs to State and lasts only until the next rebuild or Release, so
// callers should ask again rather than keep it.
QPrinter* TqxpPrinter::Device() {
    const Config config = Current();
    const int index = PrinterIndex();
    if (index < 0) {
        state_->device.reset();
        return nullptr;
    }
    const QString name = Printers().value(index);
    // A change of QX_PDF_PRINTER_DPI from 600 to 300, for example, makes the configurations differ
    // and replaces the device; otherwise the existing one is reused with the settings it has
    // gathered.
    if (!state_->device || state_->deviceConfig != config || state_->deviceName != name) {
        if (name == QString::fromUtf16(kqxpPdfFileName) && config.kind != Config::kPdf) {
            // The default page; the file is asked for when a print begins.
            state_->device = std::make_unique<QPrinter>(QPrinter::HighResolution);
            QPrinter& pdf = *state_->device;
            pdf.setOutputFormat(QPrinter::PdfFormat);
            pdf.setResolution(kDomyslnaRozdzielczoscPdf);
            pdf.setPageSize(QPageSize(QPageSize::A4));
            pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
            // Full-page mode with zero margins makes the reported width and height cover the whole
            // sheet.
            pdf.setFullPage(true);
        } else if (config.kind == Config::kPdf) {
            state_->device = std::make_unique<QPrinter>(QPrinter::HighResolution);
            QPrinter& pdf = *state_->device;
            pdf.setOutputFormat(QPrinter::PdfFormat);
            pdf.setOutputFileName(config.file);
            pdf.setResolution(config.dpi);
            pdf.setPageSize(QPageSize(config.paper));
            pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
            pdf.setFullPage(true);
        } else {
            state_->device = std::make_unique<QPrinter>(QPrinterInfo::printerInfo(name),
                                                        QPrinter::HighResolution);
        }
        // Removing the routine before adding it keeps a single registration however often the
        // device is rebuilt.
        qRemovePostRoutine(qxpReleasePrinterDevice);
        qAddPostRoutine(qxpReleasePrinterDevice);
        state_->deviceConfig = config;
        state_->deviceName = name;
    }
    // Applied on every call, so a title set before the device existed still reaches it.
    state_->device->setDocName(state_->title);
    return state_->device.get();
}

bool TqxpPrinter::Setup(QWidget* parent) {
    QPrinter* device = Device();
    if (!device)
        return false;
    QPrintDialog dialog(device, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The dialog changes the QPrinter directly, so the choice is read back from it. If another
    // listed printer was picked, the next Device call builds a fresh QPrinter for that name; a
    // name outside the list leaves the choice unchanged.
    const int index = Printers().indexOf(device->printerName());
    if (index >= 0)
        SetPrinterIndex(index);
    return true;
}

bool TqxpPrinter::ChooseFile(QWidget* parent) {
    QPrinter* device = Device();
    if (!device || state_->deviceName != QString::fromUtf16(kqxpPdfFileName) ||
        Current().kind == Config::kPdf)
        return true;
    // Qt's own dialog: the same on every desktop, and answerable in tests.
    QFileDialog dialog(parent, QStringLiteral("Zapisz wydruk w pliku PDF"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Pliki PDF (*.pdf)"));
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    // The file used last is offered again; wydruk.pdf in the home directory is only the first
    // suggestion.
    const QString before = device->outputFileName();
    if (before.isEmpty()) {
        dialog.setDirectory(QDir::homePath());
        dialog.selectFile(QStringLiteral("wydruk.pdf"));
    } else {
        dialog.selectFile(before);
    }
    // Leaving here keeps the earlier output file on the device.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    device->setOutputFileName(dialog.selectedFiles().constFirst());
    return true;
}

TqxpPageGeometry TqxpPrinter::Geometry() {
    QPrinter* device = Device();
    return device ? qxpPageGeometry(*device) : TqxpPageGeometry{};
}

void TqxpPrinter::SetTitle(const QString& title) {
    state_->title = title;
    // Updates a device that already exists but does not create one just for the title.
    if (state_->device)
        state_->device->setDocName(title);
}

TqxpPrinter& qxpPrinter() {
    static TqxpPrinter printer;
    return printer;
}

void qxpPlayPage(QPainter& painter, const QPicture& page) {
    // A picture is played scaled by the device's resolution over the
    // picture's own; this scale takes that back.
    const QPaintDevice* device = painter.device();
    painter.save();
    // With a picture at 96 dpi on a 600 dpi device, drawPicture enlarges by 6.25 and this scale of
    // 0.16 cancels it. The conversion to qreal matters, as integer division would give 0.
    painter.scale(qreal(page.logicalDpiX()) / device->logicalDpiX(),
                  qreal(page.logicalDpiY()) / device->logicalDpiY());
    painter.drawPicture(0, 0, page);
    painter.restore();
}
