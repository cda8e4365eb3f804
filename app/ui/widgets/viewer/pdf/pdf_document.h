#pragma once

#include "ui/widgets/viewer/pdf/pdf_engine.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QVector>

#include <vector>

// The user-interface side of the PDF view's document: page images kept in a bounded cache and
// the matches of the text search, both filled by the engine's worker (pdf_engine.h).
namespace orvo {

// Page images by page and width in device pixels, asked of the engine in priority order (the
// page in view first) and kept least recently used first under a byte budget.
class PdfPageImages : public QObject {
    Q_OBJECT
public:
    PdfPageImages(PdfEngine *engine, int client, qint64 budgetBytes, QObject *parent = nullptr);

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
    void receive(int page, const QImage &image, int width);
    void evict();

    QPointer<PdfEngine> m_engine;
    int m_client;
    qint64 m_budget;
    qint64 m_bytes = 0;
    quint64 m_clock = 0;
    std::vector<Entry> m_images;
};

// The text search: the engine reads the pages in order and delivers their matches in batches;
// the exact boxes of a page's matches are asked for when the page is shown. A new search or a
// reset drops the results of the old.
class PdfTextSearcher : public QObject {
    Q_OBJECT
public:
    explicit PdfTextSearcher(PdfEngine *engine, QObject *parent = nullptr);
    ~PdfTextSearcher() override;

    void start(const QString &query);
    void reset();
    bool searching() const { return m_searching; }
    const QVector<PdfTextMatch> &matches() const { return m_matches; }
    // Matches on one page with their indices, for painting.
    QVector<std::pair<int, const PdfTextMatch *>> matchesOnPage(int page) const;
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    // Asks once per search for the boxes of a page's matches.
    void wantRects(int page);

signals:
    void changed();

private:
    void deliver(quint64 generation, const QVector<PdfTextMatch> &batch, bool done);
    void receiveRects(quint64 generation, int page, const QVector<QVector<QRectF>> &rects);

    QPointer<PdfEngine> m_engine;
    quint64 m_generation = 0;
    QVector<PdfTextMatch> m_matches;
    // Matches arrive in page order, so each page's are one run: (first index, count).
    QHash<int, std::pair<int, int>> m_byPage;
    QSet<int> m_rectsAsked;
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

} // namespace orvo
