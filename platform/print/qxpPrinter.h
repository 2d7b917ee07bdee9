// The toolkit's printer object on Qt Print Support: the list of the system's
// printers, the current printer, its page geometry and its print job.
//
// For tests and headless runs the environment can put a printer that writes
// a PDF file in place of the system's printers:
//
//   QX_PDF_PRINTER        the file the PDF printer writes; when it is set, that
//                         printer is the only one ("Drukarka PDF"), and when
//                         it is set but empty there is no printer at all;
//   QX_PDF_PRINTER_PAPER  its paper: "A4" (the default), "A5", "A3", "Letter"
//                         or "Legal";
//   QX_PDF_PRINTER_DPI    its resolution in pixels per inch (600 unless set).
//
// The PDF printer's printable area is its whole page. The environment is read
// whenever the printer is asked for its list or its device, so a test may
// change it between two uses.
//
// A machine without a printer (or QX_PDF_PRINTER set but empty) is common on
// a desktop: there the list holds one entry, "Plik PDF", Qt's own PDF writer
// on an A4 page, which asks for its file when a print begins.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QPainter;
class QPaintDevice;
class QPicture;
class QPrinter;
class QWidget;

// The page of a device as the program measures it: W and H the printable area
// in device pixels, X and Y the resolution in pixels per inch, HS and VS the
// printable area in millimetres; px and py the pixels per millimetre.
struct TqxpPageGeometry {
    int W = 0;
    int H = 0;
    int X = 0;
    int Y = 0;
    int HS = 0;
    int VS = 0;
    double px = 0;
    double py = 0;
};

TqxpPageGeometry qxpPageGeometry(const QPaintDevice& device);

// The name of the PDF printer in the printer list.
inline constexpr char16_t kqxpPdfPrinterName[] = u"Drukarka PDF";
// The name of the PDF file writer offered when there is no printer.
inline constexpr char16_t kqxpPdfFileName[] = u"Plik PDF";

class TqxpPrinter {
public:
    TqxpPrinter();
    ~TqxpPrinter();
    TqxpPrinter(const TqxpPrinter&) = delete;
    TqxpPrinter& operator=(const TqxpPrinter&) = delete;

    // The names of the installed printers; "Plik PDF" alone when there are
    // none or the list cannot be read.
    QStringList Printers();
    // The index of the current printer in Printers(), -1 when there is none.
    // The system's default printer is current until another is chosen.
    int PrinterIndex();
    // Makes printer index current; an index outside the list is ignored.
    void SetPrinterIndex(int index);

    // The current printer as a paint device (its pages are those of a print
    // job begun by a painter on it); nullptr when there is no printer.
    QPrinter* Device();
    TqxpPageGeometry Geometry();

    // The system's printer setup (Qt's print dialog) for the current
    // printer, over parent; the printer chosen in it becomes current when it
    // is one of Printers(). False when it was cancelled or there is no
    // printer.
    bool Setup(QWidget* parent);

    // Before a print job on the current printer: for "Plik PDF", asks for
    // the file over parent (a save dialog); false when it was cancelled.
    // Any other printer needs nothing: true.
    bool ChooseFile(QWidget* parent);

    // The title of the next print job.
    void SetTitle(const QString& title);

    // Frees the device (made again when next asked for).
    void Release();

private:
    struct Config;
    Config Current();

    struct State;
    std::unique_ptr<State> state_;
};

// The process's printer object.
TqxpPrinter& qxpPrinter();

// Plays a page recorded in device pixels of a printer (a picture painted with
// the printer's geometry) onto painter, one recorded pixel to one unit of the
// painter's coordinates: a painter on the printer prints the page as it was
// recorded, a scaled painter shows it smaller. (A picture by itself scales to
// the resolution of the device it is played on.)
void qxpPlayPage(QPainter& painter, const QPicture& page);
