#include "ui/widgets/viewer/pdf/pdf_engine.h"

#include "ui/widgets/viewer/pdf/pdf_controller.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPdfLink>
#include <QPdfSearchModel>
#include <QPdfSelection>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace orvo {

QVector<std::pair<int, int>> findPdfTextMatches(QStringView text, const QString &query)
{
    QVector<std::pair<int, int>> found;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList words = query.split(space, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return found;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype start = text.indexOf(words.front(), from, Qt::CaseInsensitive);
        if (start < 0)
            break;
        qsizetype end = start + words.front().size();
        bool whole = true;
        for (qsizetype w = 1; w < words.size() && whole; ++w) {
            qsizetype gap = end;
            while (gap < text.size() && text[gap].isSpace())
                ++gap;
            const QString &word = words[w];
            whole = gap > end && gap + word.size() <= text.size() &&
                    text.mid(gap, word.size()).compare(word, Qt::CaseInsensitive) == 0;
            end = gap + word.size();
        }
        if (whole) {
            found.push_back({int(start), int(end - start)});
            from = end;
        } else {
            from = start + 1;
        }
    }
    return found;
}

PdfEngineDocument::PdfEngineDocument()
    : m_buffer(new QBuffer), m_document(new QPdfDocument(nullptr))
{}

PdfEngineDocument::~PdfEngineDocument()
{
    m_search.reset();
    delete m_document;
    delete m_buffer;
}

bool PdfEngineDocument::open(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return false;
    m_buffer->setData(bytes); // shares the bytes
    m_buffer->open(QIODevice::ReadOnly);
    // A device that is not sequential loads at once.
    m_document->load(m_buffer);
    return m_document->status() == QPdfDocument::Status::Ready && m_document->pageCount() > 0;
}

QSizeF PdfEngineDocument::pageSize(int page) const
{
    const QSizeF size = m_document->pagePointSize(page - 1);
    return size.width() > 0 && size.height() > 0 ? size : QSizeF(612, 792);
}

QVector<QSizeF> PdfEngineDocument::pageSizes() const
{
    const int count = m_document->pageCount();
    QVector<QSizeF> sizes;
    sizes.reserve(count);
    for (int page = 1; page <= count; ++page)
        sizes.push_back(pageSize(page));
    return sizes;
}

QImage PdfEngineDocument::render(int page, QSize size) const
{
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > kPdfMaxRenderPixels) {
        const double shrink = std::sqrt(double(kPdfMaxRenderPixels) / double(pixels));
        size = QSize(std::max(1, int(size.width() * shrink)),
                     std::max(1, int(size.height() * shrink)));
    }
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    const QImage drawn = m_document->render(page - 1, size, options);
    if (drawn.isNull())
        return drawn;
    // Opaque on white, so that painting it is a plain copy.
    QImage paper(drawn.size(), QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter painter(&paper);
    painter.drawImage(0, 0, drawn);
    painter.end();
    return paper;
}

QString PdfEngineDocument::pageText(int page) const
{
    return m_document->getAllText(page - 1).text();
}

QVector<QVector<QRectF>> PdfEngineDocument::matchRects(int page, const QString &query)
{
    if (!m_search) {
        m_search = std::make_unique<QPdfSearchModel>();
        m_search->setDocument(m_document);
    }
    if (m_search->searchString() != query)
        m_search->setSearchString(query);
    QVector<QVector<QRectF>> rects;
    for (const QPdfLink &link : m_search->resultsOnPage(page - 1))
        rects.push_back(QVector<QRectF>(link.rectangles().cbegin(), link.rectangles().cend()));
    return rects;
}

namespace {

void flattenPdfOutline(const QPdfBookmarkModel &model, const QModelIndex &parent, int depth,
                       std::vector<PdfOutlineEntry> &rows)
{
    const int count = model.rowCount(parent);
    for (int row = 0; row < count && rows.size() < std::size_t(kPdfOutlineMaxRows); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        PdfOutlineEntry entry;
        entry.title = index.data(int(QPdfBookmarkModel::Role::Title)).toString();
        entry.depth = depth;
        const QVariant page = index.data(int(QPdfBookmarkModel::Role::Page));
        entry.page = page.isValid() && page.toInt() >= 0 ? page.toInt() + 1 : -1;
        entry.location = index.data(int(QPdfBookmarkModel::Role::Location)).toPointF();
        rows.push_back(std::move(entry));
        flattenPdfOutline(model, index, depth + 1, rows);
    }
}

} // namespace

std::vector<PdfOutlineEntry> PdfEngineDocument::outline() const
{
    std::vector<PdfOutlineEntry> rows;
    QPdfBookmarkModel model;
    model.setDocument(m_document);
    flattenPdfOutline(model, QModelIndex(), 0, rows);
    return rows;
}

struct PdfEngine::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    QVector<std::pair<int, QSize>> wanted[2];
    bool outlineWanted = false;
    quint64 searchGeneration = 0;
    QString query;
    int searchNextPage = 1;
    std::deque<std::pair<quint64, int>> rectsWanted;
};

namespace {

// Batches of matches go out at least this often, so that the count grows while a long
// document is read.
constexpr qint64 kPdfSearchBatchMs = 50;

struct PdfEngineJob {
    enum Kind { none, render, rects, outline, searchPage } kind = none;
    int client = 0;
    int page = 0;
    QSize size;
    quint64 generation = 0;
    QString query;
    bool lastPage = false;
};

} // namespace

PdfEngine::PdfEngine(const QByteArray &bytes, double firstPageDpr, QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_thread = QThread::create([this, shared = m_shared, bytes, firstPageDpr] {
        PdfEngineDocument document;
        const bool ok = document.open(bytes);
        if (ok) {
            const QSizeF first = document.pageSize(1) * (kPdfPointToPixel * firstPageDpr);
            const QSize size(std::max(1, int(std::lround(first.width()))),
                             std::max(1, int(std::lround(first.height()))));
            const QImage image = document.render(1, size);
            QMetaObject::invokeMethod(
                this,
                [this, width = size.width(), image] {
                    emit pageRendered(pagesClient, 1, width, image);
                },
                Qt::QueuedConnection);
        }
        QVector<QSizeF> sizes = ok ? document.pageSizes() : QVector<QSizeF>();
        const int pageCount = int(sizes.size());
        QMetaObject::invokeMethod(
            this, [this, sizes = std::move(sizes)]() mutable { finishOpen(std::move(sizes)); },
            Qt::QueuedConnection);
        if (!ok)
            return;
        quint64 batchGeneration = 0;
        QVector<PdfTextMatch> batch;
        QElapsedTimer since;
        for (;;) {
            PdfEngineJob job;
            {
                std::unique_lock lock(shared->mutex);
                for (;;) {
                    if (shared->stop)
                        return;
                    if (!shared->wanted[pagesClient].isEmpty()) {
                        const auto [page, size] = shared->wanted[pagesClient].takeFirst();
                        job = {PdfEngineJob::render, pagesClient, page, size, 0, {}, false};
                    } else if (!shared->rectsWanted.empty()) {
                        const auto [generation, page] = shared->rectsWanted.front();
                        shared->rectsWanted.pop_front();
                        if (generation != shared->searchGeneration)
                            continue;
                        job = {PdfEngineJob::rects, 0, page, {}, generation, shared->query, false};
                    } else if (shared->outlineWanted) {
                        shared->outlineWanted = false;
                        job.kind = PdfEngineJob::outline;
                    } else if (!shared->wanted[thumbnailsClient].isEmpty()) {
                        const auto [page, size] = shared->wanted[thumbnailsClient].takeFirst();
                        job = {PdfEngineJob::render, thumbnailsClient, page, size, 0, {}, false};
                    } else if (!shared->query.isEmpty() && shared->searchNextPage <= pageCount) {
                        const int page = shared->searchNextPage++;
                        job = {PdfEngineJob::searchPage,
                               0,
                               page,
                               {},
                               shared->searchGeneration,
                               shared->query,
                               page == pageCount};
                    }
                    if (job.kind != PdfEngineJob::none)
                        break;
                    shared->wake.wait(lock);
                }
            }
            switch (job.kind) {
            case PdfEngineJob::render: {
                if (job.page < 1 || job.page > pageCount || job.size.isEmpty())
                    break;
                const QImage image = document.render(job.page, job.size);
                QMetaObject::invokeMethod(
                    this,
                    [this, client = job.client, page = job.page, width = job.size.width(), image] {
                        emit pageRendered(client, page, width, image);
                    },
                    Qt::QueuedConnection);
                break;
            }
            case PdfEngineJob::rects: {
                if (job.page < 1 || job.page > pageCount)
                    break;
                QVector<QVector<QRectF>> rects = document.matchRects(job.page, job.query);
                QMetaObject::invokeMethod(
                    this,
                    [this, generation = job.generation, page = job.page, rects = std::move(rects)] {
                        emit matchRectsFound(generation, page, rects);
                    },
                    Qt::QueuedConnection);
                break;
            }
            case PdfEngineJob::outline: {
                std::vector<PdfOutlineEntry> rows = document.outline();
                QMetaObject::invokeMethod(
                    this, [this, rows = std::move(rows)] { emit outlineLoaded(rows); },
                    Qt::QueuedConnection);
                break;
            }
            case PdfEngineJob::searchPage: {
                if (job.generation != batchGeneration) {
                    batchGeneration = job.generation;
                    batch.clear();
                    since.start();
                }
                const QString text = document.pageText(job.page);
                const double length = std::max<qsizetype>(1, text.size());
                for (const auto &[start, size] : findPdfTextMatches(text, job.query))
                    batch.push_back({job.page, start, size, start / length, {}});
                if (job.lastPage || since.elapsed() >= kPdfSearchBatchMs) {
                    QMetaObject::invokeMethod(
                        this,
                        [this, generation = job.generation, found = std::move(batch),
                         done = job.lastPage] { emit matchesFound(generation, found, done); },
                        Qt::QueuedConnection);
                    batch = {};
                    since.restart();
                }
                break;
            }
            case PdfEngineJob::none:
                break;
            }
        }
    });
    m_thread->start();
}

PdfEngine::~PdfEngine()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->wake.notify_all();
    m_thread->wait();
    delete m_thread;
}

void PdfEngine::finishOpen(QVector<QSizeF> sizes)
{
    m_pageSizes = std::move(sizes);
    m_openFinished = true;
    emit opened();
}

void PdfEngine::setWanted(int client, const QVector<std::pair<int, QSize>> &pages)
{
    if (client != pagesClient && client != thumbnailsClient)
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->wanted[client] = pages;
    }
    m_shared->wake.notify_all();
}

void PdfEngine::requestOutline()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->outlineWanted = true;
    }
    m_shared->wake.notify_all();
}

void PdfEngine::search(quint64 generation, const QString &query)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->searchGeneration = generation;
        m_shared->query = query;
        m_shared->searchNextPage = 1;
        m_shared->rectsWanted.clear();
    }
    m_shared->wake.notify_all();
}

void PdfEngine::requestMatchRects(quint64 generation, int page)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->rectsWanted.push_back({generation, page});
    }
    m_shared->wake.notify_all();
}

} // namespace orvo
