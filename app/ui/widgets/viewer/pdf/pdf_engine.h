#pragma once

#include "ui/widgets/viewer/pdf/pdf_engine_document.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

// The PDF engine behind the PDF view. The engine library serialises every call with one
// process-wide lock and its document may not be shared between threads, so each view's document
// lives on a worker thread of its own and the user-interface thread never calls the engine: it
// asks for pages, text matches and the outline, and gets images and lists back.
namespace orvo {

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

// The engines' workers that have not ended yet, those of closed engines among them.
int runningPdfEngineWorkers();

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
    // The worker loads the PDF module from `moduleDirectory` (App's folder when empty) first.
    explicit PdfEngine(const QByteArray &bytes, double firstPageDpr = 1.0,
                       QObject *parent = nullptr, const QString &moduleDirectory = {});
    // Returns at once: the worker ends its job in hand (one page at most) on its own thread,
    // frees the document there and delivers nothing more.
    ~PdfEngine() override;

    bool openFinished() const { return m_openFinished; }
    bool failed() const { return m_openFinished && m_pageSizes.isEmpty(); }
    // Why a failed document had no engine (the PDF module's sentence); empty for a file that is
    // damaged, encrypted or empty.
    const QString &failure() const { return m_failure; }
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
    static void run(const std::shared_ptr<Shared> &shared, const QByteArray &bytes,
                    double firstPageDpr, const QString &moduleDirectory);
    template <typename Deliver> static void deliver(Shared &shared, Deliver delivery);
    void finishOpen(QVector<QSizeF> sizes, QString failure);

    std::shared_ptr<Shared> m_shared;
    bool m_openFinished = false;
    QVector<QSizeF> m_pageSizes;
    QString m_failure;
};

} // namespace orvo
