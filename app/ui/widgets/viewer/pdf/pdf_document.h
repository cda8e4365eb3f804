#pragma once

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVector>

#include <atomic>
#include <memory>
#include <vector>

class QBuffer;
class QPdfDocument;
class QPdfPageRenderer;

// The PDF engine's side of the PDF view: a document opened from shared bytes, page images
// rendered on the engine's worker into a bounded cache, the text search and the outline, both
// run on a pool thread. The engine serialises its calls with one lock, so nothing here calls it
// on the UI thread once the document is open: a render in progress would block it.
namespace orvo {

// The engine's document over a QBuffer that shares the viewer's bytes. Shared with the workers
// that read it, and deleted on the UI thread whoever lets go last.
class PdfOpenedDocument {
public:
    ~PdfOpenedDocument();
    QPdfDocument *document() const { return m_document; }
    // Point sizes of the pages, read once at the open; empty for a document that did not open.
    const QVector<QSizeF> &pageSizes() const { return m_pageSizes; }
    bool ok() const { return !m_pageSizes.isEmpty(); }

private:
    friend std::shared_ptr<PdfOpenedDocument> openPdfDocument(const QByteArray &bytes);
    PdfOpenedDocument() = default;
    QObject *m_owner = nullptr; // the buffer and the document
    QPdfDocument *m_document = nullptr;
    QVector<QSizeF> m_pageSizes;
};

// Opens at once (a non-sequential device loads synchronously); a damaged, encrypted or empty
// file gives a document that is not ok().
std::shared_ptr<PdfOpenedDocument> openPdfDocument(const QByteArray &bytes);

// Page images by page and width in device pixels, rendered one request at a time in the
// engine's worker thread (the page in view first) and kept least recently used first under a
// byte budget.
class PdfPageImages : public QObject {
    Q_OBJECT
public:
    PdfPageImages(std::shared_ptr<PdfOpenedDocument> document, qint64 budgetBytes,
                  QObject *parent = nullptr);
    ~PdfPageImages() override;

    // The image of the requested width when rendered, else the one nearest in width, else null.
    const QImage *best(int page, int width) const;
    // Replaces the wanted list (in priority order); what is cached is marked recently used.
    void want(const QVector<std::pair<int, QSize>> &pages);
    qint64 cachedBytes() const { return m_bytes; }
    int cachedCount() const { return int(m_images.size()); }

signals:
    void rendered(int page);

private:
    struct Entry {
        int page;
        int width;
        QImage image;
        quint64 used;
    };
    void requestNext();
    void evict();

    std::shared_ptr<PdfOpenedDocument> m_document;
    QPdfPageRenderer *m_renderer = nullptr;
    qint64 m_budget;
    qint64 m_bytes = 0;
    quint64 m_clock = 0;
    std::vector<Entry> m_images;
    QVector<std::pair<int, QSize>> m_wanted;
    bool m_inFlight = false;
    std::pair<int, int> m_pending{-1, -1};
};

struct PdfTextMatch {
    int page = 0;          // 1-based
    QVector<QRectF> rects; // in points from the page's top-left corner
};

// The text search: pages are read in order on a pool thread and their matches (case-insensitive,
// non-overlapping) delivered in batches; a new search or a reset drops the results of the old.
class PdfTextSearcher : public QObject {
    Q_OBJECT
public:
    explicit PdfTextSearcher(std::shared_ptr<PdfOpenedDocument> document,
                             QObject *parent = nullptr);
    ~PdfTextSearcher() override;

    void start(const QString &query);
    void reset();
    bool searching() const { return m_searching; }
    const QVector<PdfTextMatch> &matches() const { return m_matches; }
    // Matches on one page with their indices, for painting.
    QVector<std::pair<int, const PdfTextMatch *>> matchesOnPage(int page) const;
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);

signals:
    void changed();

private:
    void deliver(quint64 generation, QVector<PdfTextMatch> batch, bool done);

    std::shared_ptr<PdfOpenedDocument> m_document;
    std::shared_ptr<std::atomic<quint64>> m_generation;
    // Lives on the UI thread as long as a search worker holds it: the worker's batches are posted
    // to it, and only there is the searcher itself looked at.
    std::shared_ptr<QObject> m_relay;
    QVector<PdfTextMatch> m_matches;
    QHash<int, QVector<int>> m_byPage;
    int m_current = -1;
    bool m_searching = false;
};

inline constexpr int kPdfThumbnailWidth = 120;
inline constexpr double kPdfThumbnailMaxDpi = 300;
inline constexpr double kPdfDefaultPageAspect = 0.7072135785007072;

// Width over height of a page, the A-series ratio when either is not positive.
double pdfPageAspect(QSizeF pointSize);
// The pixel size of a page's thumbnail: 120 logical pixels wide at `dpr`, never above 300 dpi.
QSize pdfThumbnailPixelSize(QSizeF pointSize, double dpr);

inline constexpr int kPdfOutlineMaxRows = 5000;

struct PdfOutlineEntry {
    QString title;
    int depth = 0;
    int page = -1; // 1-based; -1 without a destination
    QPointF location;
};

// The outline flattened depth-first in document order, at most kPdfOutlineMaxRows rows, read on
// a pool thread.
QFuture<std::vector<PdfOutlineEntry>> loadPdfOutline(std::shared_ptr<PdfOpenedDocument> document);

} // namespace orvo
