#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class QBuffer;
class QPdfDocument;
class QPdfSearchModel;
class QThread;

// The PDF engine behind the PDF view. The engine library serialises every call with one
// process-wide lock and its document may not be shared between threads, so each view's document
// lives on a worker thread of its own and the user-interface thread never calls the engine: it
// asks for pages, text matches and the outline, and gets images and lists back.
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

struct PdfTextMatch {
    int page = 0;  // 1-based
    int start = 0; // in the page's text
    int length = 0;
    double place = 0;      // where on the page the match starts, 0 at the top and 1 at the bottom
    QVector<QRectF> rects; // in points from the page's top-left corner; empty until asked for
};

// Where `query` occurs in `text`, case-insensitively and without overlaps, as (start, length).
// White space in the query matches any run of white space, line breaks included, as the
// engine's own search does.
QVector<std::pair<int, int>> findPdfTextMatches(QStringView text, const QString &query);

// The engine's document, used on one thread only: opened from the shared bytes through a
// QBuffer, without copying them.
class PdfEngineDocument {
public:
    PdfEngineDocument();
    ~PdfEngineDocument();
    PdfEngineDocument(const PdfEngineDocument &) = delete;
    PdfEngineDocument &operator=(const PdfEngineDocument &) = delete;

    // False for a damaged, encrypted or empty file.
    bool open(const QByteArray &bytes);
    // Point sizes of a page (1-based) and of every page; a page without a usable box is given
    // US Letter.
    QSizeF pageSize(int page) const;
    QVector<QSizeF> pageSizes() const;
    // The page (1-based) at `size`, opaque on white; larger sizes are scaled down to
    // kPdfMaxRenderPixels.
    QImage render(int page, QSize size) const;
    QString pageText(int page) const;
    // The boxes of each match of `query` on a page, in the order of findPdfTextMatches.
    QVector<QVector<QRectF>> matchRects(int page, const QString &query);
    // Depth-first in document order, at most kPdfOutlineMaxRows rows.
    std::vector<PdfOutlineEntry> outline() const;

private:
    QBuffer *m_buffer;
    QPdfDocument *m_document;
    std::unique_ptr<QPdfSearchModel> m_search;
};

// One document on its worker thread. Renders are asked for by two clients (the page column and
// the thumbnails), each by a list in priority order that replaces its last one; the page
// column's come first, then the boxes of matches, the outline, the thumbnails and last the text
// search, one page at a time so that a long search never holds up a page.
class PdfEngine : public QObject {
    Q_OBJECT
public:
    enum Client { pagesClient = 0, thumbnailsClient = 1 };

    // The first page is rendered as soon as the file is open, at the column's first zoom on a
    // screen of `firstPageDpr`, before the other pages' sizes are read: the first frame has it.
    explicit PdfEngine(const QByteArray &bytes, double firstPageDpr = 1.0,
                       QObject *parent = nullptr);
    // Waits for the job in hand (one page at most) to end.
    ~PdfEngine() override;

    bool openFinished() const { return m_openFinished; }
    bool failed() const { return m_openFinished && m_pageSizes.isEmpty(); }
    const QVector<QSizeF> &pageSizes() const { return m_pageSizes; }

    void setWanted(int client, const QVector<std::pair<int, QSize>> &pages);
    void requestOutline();
    // Searches every page for `query` under `generation`; an empty query stops the search.
    void search(quint64 generation, const QString &query);
    void requestMatchRects(quint64 generation, int page);

signals:
    void opened();
    // `width` is the width asked for, which an image shrunk to the render limit stands for.
    void pageRendered(int client, int page, int width, const QImage &image);
    void outlineLoaded(const std::vector<PdfOutlineEntry> &rows);
    void matchesFound(quint64 generation, const QVector<PdfTextMatch> &batch, bool done);
    void matchRectsFound(quint64 generation, int page, const QVector<QVector<QRectF>> &rects);

private:
    struct Shared;
    void finishOpen(QVector<QSizeF> sizes);

    std::shared_ptr<Shared> m_shared;
    QThread *m_thread = nullptr;
    bool m_openFinished = false;
    QVector<QSizeF> m_pageSizes;
};

} // namespace orvo
