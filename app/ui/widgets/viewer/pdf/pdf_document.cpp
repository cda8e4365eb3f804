#include "ui/widgets/viewer/pdf/pdf_document.h"

#include <QBuffer>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPdfLink>
#include <QPdfPageRenderer>
#include <QPdfSearchModel>
#include <QPointer>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace orvo {

double pdfPageAspect(QSizeF pointSize)
{
    if (pointSize.width() > 0 && pointSize.height() > 0)
        return pointSize.width() / pointSize.height();
    return kPdfDefaultPageAspect;
}

QSize pdfThumbnailPixelSize(QSizeF pointSize, double dpr)
{
    double width = kPdfThumbnailWidth * dpr;
    if (pointSize.width() > 0)
        width = std::min(width, pointSize.width() / 72.0 * kPdfThumbnailMaxDpi);
    width = std::max(1.0, std::round(width));
    return {int(width), std::max(1, int(std::lround(width / pdfPageAspect(pointSize))))};
}

PdfOpenedDocument::~PdfOpenedDocument()
{
    if (!m_owner)
        return;
    if (QThread::currentThread() == m_owner->thread())
        delete m_owner;
    else
        m_owner->deleteLater();
}

std::shared_ptr<PdfOpenedDocument> openPdfDocument(const QByteArray &bytes)
{
    std::shared_ptr<PdfOpenedDocument> opened(new PdfOpenedDocument);
    opened->m_owner = new QObject;
    auto *buffer = new QBuffer(opened->m_owner);
    buffer->setData(bytes); // shares the bytes
    buffer->open(QIODevice::ReadOnly);
    opened->m_document = new QPdfDocument(opened->m_owner);
    if (bytes.isEmpty())
        return opened;
    opened->m_document->load(buffer);
    if (opened->m_document->status() != QPdfDocument::Status::Ready)
        return opened;
    const int count = opened->m_document->pageCount();
    QVector<QSizeF> sizes;
    sizes.reserve(count);
    for (int page = 0; page < count; ++page) {
        QSizeF size = opened->m_document->pagePointSize(page);
        if (!(size.width() > 0 && size.height() > 0))
            size = QSizeF(612, 792); // a page without a usable box is shown as US Letter
        sizes.push_back(size);
    }
    opened->m_pageSizes = std::move(sizes);
    return opened;
}

PdfPageImages::PdfPageImages(std::shared_ptr<PdfOpenedDocument> document, qint64 budgetBytes,
                             QObject *parent)
    : QObject(parent), m_document(std::move(document)), m_budget(budgetBytes)
{
    m_renderer = new QPdfPageRenderer(this);
    m_renderer->setRenderMode(QPdfPageRenderer::RenderMode::MultiThreaded);
    m_renderer->setDocument(m_document->document());
    connect(m_renderer, &QPdfPageRenderer::pageRendered, this,
            [this](int pageNumber, QSize size, const QImage &image) {
                m_inFlight = false;
                m_pending = {-1, -1};
                if (!image.isNull()) {
                    m_images.push_back({pageNumber + 1, size.width(), image, ++m_clock});
                    m_bytes += image.sizeInBytes();
                    evict();
                }
                emit rendered(pageNumber + 1);
                requestNext();
            });
}

PdfPageImages::~PdfPageImages()
{
    // The renderer's thread must stop before the document can go.
    delete m_renderer;
}

const QImage *PdfPageImages::best(int page, int width) const
{
    const Entry *best = nullptr;
    for (const Entry &entry : m_images) {
        if (entry.page != page)
            continue;
        if (!best || std::abs(entry.width - width) < std::abs(best->width - width))
            best = &entry;
    }
    return best ? &best->image : nullptr;
}

void PdfPageImages::want(const QVector<std::pair<int, QSize>> &pages)
{
    m_wanted.clear();
    for (const auto &[page, size] : pages) {
        bool cached = false;
        for (Entry &entry : m_images)
            if (entry.page == page && entry.width == size.width()) {
                entry.used = ++m_clock;
                cached = true;
            }
        if (!cached && !(m_pending.first == page && m_pending.second == size.width()))
            m_wanted.push_back({page, size});
    }
    requestNext();
}

void PdfPageImages::requestNext()
{
    if (m_inFlight || m_wanted.isEmpty())
        return;
    const auto [page, size] = m_wanted.takeFirst();
    m_inFlight = true;
    m_pending = {page, size.width()};
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    m_renderer->requestPage(page - 1, size, options);
}

void PdfPageImages::evict()
{
    while (m_bytes > m_budget && m_images.size() > 1) {
        auto oldest =
            std::min_element(m_images.begin(), m_images.end(),
                             [](const Entry &a, const Entry &b) { return a.used < b.used; });
        m_bytes -= oldest->image.sizeInBytes();
        m_images.erase(oldest);
    }
}

PdfTextSearcher::PdfTextSearcher(std::shared_ptr<PdfOpenedDocument> document, QObject *parent)
    : QObject(parent), m_document(std::move(document)),
      m_generation(std::make_shared<std::atomic<quint64>>(0)),
      m_relay(new QObject, [](QObject *relay) { relay->deleteLater(); })
{}

PdfTextSearcher::~PdfTextSearcher()
{
    ++*m_generation;
}

namespace {

// The engine's own search, page by page on the calling thread: the model searches a page when
// asked (case-insensitive, its rectangles in points from the page's top-left corner). Its own
// pacing, one page per turn of the UI thread's event loop, would take minutes over a long
// document, so the pages are asked for here in a loop instead.
class PdfPageSearchModel : public QPdfSearchModel {
public:
    using QPdfSearchModel::QPdfSearchModel;

    QVector<PdfTextMatch> search(int page)
    {
        updatePage(page);
        QVector<PdfTextMatch> found;
        for (const QPdfLink &link : resultsOnPage(page)) {
            PdfTextMatch match;
            match.page = page + 1;
            for (const QRectF &rect : link.rectangles())
                match.rects.push_back(rect);
            found.push_back(std::move(match));
        }
        return found;
    }
};

} // namespace

void PdfTextSearcher::start(const QString &query)
{
    reset();
    if (query.isEmpty() || !m_document->ok())
        return;
    const quint64 generation = ++*m_generation;
    m_searching = true;
    const QPointer<PdfTextSearcher> self(this);
    // Batches go out at least every 50 ms, so the count grows while a long document is read.
    (void)QtConcurrent::run(
        [self, relay = m_relay, document = m_document, counter = m_generation, generation, query] {
            PdfPageSearchModel model;
            model.setDocument(document->document());
            model.setSearchString(query);
            QVector<PdfTextMatch> batch;
            QElapsedTimer since;
            since.start();
            const int pages = int(document->pageSizes().size());
            for (int page = 0; page < pages; ++page) {
                if (counter->load() != generation)
                    return;
                batch += model.search(page);
                const bool done = page + 1 == pages;
                if (done || since.elapsed() >= 50) {
                    QMetaObject::invokeMethod(
                        relay.get(),
                        [self, generation, batch = std::move(batch), done]() mutable {
                            if (self)
                                self->deliver(generation, std::move(batch), done);
                        },
                        Qt::QueuedConnection);
                    batch = {};
                    since.restart();
                }
            }
        });
}

void PdfTextSearcher::reset()
{
    ++*m_generation;
    const bool had = !m_matches.isEmpty() || m_current != -1 || m_searching;
    m_matches.clear();
    m_byPage.clear();
    m_current = -1;
    m_searching = false;
    if (had)
        emit changed();
}

void PdfTextSearcher::deliver(quint64 generation, QVector<PdfTextMatch> batch, bool done)
{
    if (generation != m_generation->load())
        return;
    for (PdfTextMatch &match : batch) {
        m_byPage[match.page].push_back(int(m_matches.size()));
        m_matches.push_back(std::move(match));
    }
    if (done)
        m_searching = false;
    emit changed();
}

QVector<std::pair<int, const PdfTextMatch *>> PdfTextSearcher::matchesOnPage(int page) const
{
    QVector<std::pair<int, const PdfTextMatch *>> result;
    for (int index : m_byPage.value(page))
        result.push_back({index, &m_matches[index]});
    return result;
}

void PdfTextSearcher::setCurrentIndex(int index)
{
    const int next = index >= 0 && index < m_matches.size() ? index : -1;
    if (next == m_current)
        return;
    m_current = next;
    emit changed();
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

QFuture<std::vector<PdfOutlineEntry>> loadPdfOutline(std::shared_ptr<PdfOpenedDocument> document)
{
    return QtConcurrent::run([document = std::move(document)] {
        std::vector<PdfOutlineEntry> rows;
        if (!document->ok())
            return rows;
        QPdfBookmarkModel model;
        model.setDocument(document->document());
        flattenPdfOutline(model, QModelIndex(), 0, rows);
        return rows;
    });
}

} // namespace orvo
