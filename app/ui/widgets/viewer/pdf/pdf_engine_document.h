#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

// The PDF engine's document (pdf_engine.h) behind a narrow interface. Qt PDF, with PDFium and
// the image decoders behind it, is linked only by the PDF module beside App (libOrvoPdf.so,
// qt_pdf/), which the first PDF opened loads instead of every start.
namespace orvo {

inline constexpr int kPdfOutlineMaxRows = 5000;
// The largest page image the engine renders, in pixels; a deeper zoom shows it enlarged.
inline constexpr qint64 kPdfMaxRenderPixels = qint64(12) << 20;

struct PdfOutlineEntry {
    QString title;
    int depth = 0;
    int page = -1; // 1-based; -1 without a destination
    QPointF location;
};

// One document, used on one thread only.
class PdfEngineDocument {
public:
    virtual ~PdfEngineDocument() = default;

    // False for a damaged, encrypted or empty file. The bytes are shared, not copied.
    virtual bool open(const QByteArray &bytes) = 0;
    // Point sizes of a page (1-based) and of every page; a page without a usable box is given
    // US Letter.
    virtual QSizeF pageSize(int page) const = 0;
    virtual QVector<QSizeF> pageSizes() const = 0;
    // The page (1-based) at `size`, opaque on white; larger sizes are scaled down to
    // kPdfMaxRenderPixels.
    virtual QImage render(int page, QSize size) const = 0;
    virtual QString pageText(int page) const = 0;
    // The boxes of each match of `query` on a page, in the order of findPdfTextMatches.
    virtual QVector<QVector<QRectF>> matchRects(int page, const QString &query) = 0;
    // Depth-first in document order, at most kPdfOutlineMaxRows rows.
    virtual std::vector<PdfOutlineEntry> outline() const = 0;
};

inline constexpr char kPdfModuleFile[] = "libOrvoPdf.so";
inline constexpr char kPdfModuleEntry[] = "orvoMakePdfEngineDocument";
// The module's entry: a new document, owned by the caller.
using PdfModuleEntry = PdfEngineDocument *(*)();

// A new document from the module in `moduleDirectory`, or nullptr with why not in `failure`
// ("PDF documents cannot be opened: the PDF module … could not be loaded (…)."), logged once.
// The module is loaded once and stays loaded. Safe on any thread; the first call maps Qt PDF's
// libraries, so the engine makes it on its worker.
std::unique_ptr<PdfEngineDocument> makePdfEngineDocument(const QString &moduleDirectory,
                                                         QString &failure);
// The folder App (or the program holding the viewer) lies in, where the module lies.
QString defaultPdfModuleDirectory();

} // namespace orvo
