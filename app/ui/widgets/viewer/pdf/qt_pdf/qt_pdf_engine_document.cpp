/*
 * Opens a PDF from memory with Qt PDF and answers for its page sizes, pictures, text, search boxes
 * and outline. open() has to succeed before the other calls mean anything. Callers count pages
 * from 1 and Qt PDF from 0, so page numbers are shifted where they cross between the two. The
 * search model is made at the first search and kept for the next, while the bookmark model lives
 * for one outline() call.
 */
#include "ui/widgets/viewer/pdf/qt_pdf/qt_pdf_engine_document.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPdfLink>
#include <QPdfSearchModel>
#include <QPdfSelection>

#include <algorithm>
#include <cmath>

namespace orvo {

QtPdfEngineDocument::QtPdfEngineDocument()
    : m_buffer(new QBuffer), m_document(new QPdfDocument(nullptr))
{}

QtPdfEngineDocument::~QtPdfEngineDocument()
{
    // The search model refers to the document and the document reads from the buffer, so each goes
    // before what it depends on.
    m_search.reset();
    delete m_document;
    delete m_buffer;
}

bool QtPdfEngineDocument::open(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return false;
    m_buffer->setData(bytes); // shares the bytes
    m_buffer->open(QIODevice::ReadOnly);
    // A device that is not sequential loads at once.
    m_document->load(m_buffer);
    // A document that loads but has no pages counts as a failure too.
    return m_document->status() == QPdfDocument::Status::Ready && m_document->pageCount() > 0;
}

QSizeF QtPdfEngineDocument::pageSize(int page) const
{
    // A missing or zero side gives the fallback size, so callers never get an empty page to lay
    // out.
    const QSizeF size = m_document->pagePointSize(page - 1);
    return size.width() > 0 && size.height() > 0 ? size : QSizeF(612, 792);
}

QVector<QSizeF> QtPdfEngineDocument::pageSizes() const
{
    const int count = m_document->pageCount();
    QVector<QSizeF> sizes;
    sizes.reserve(count);
    for (int page = 1; page <= count; ++page)
        sizes.push_back(pageSize(page));
    return sizes;
}

QImage QtPdfEngineDocument::render(int page, QSize size) const
{
    // Counted in 64 bits, because the product of two int sides can overflow an int.
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > kPdfMaxRenderPixels) {
        // The limit is on area, so each side shrinks by the square root: four times the allowed
        // pixels halves both sides and keeps their ratio.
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

QString QtPdfEngineDocument::pageText(int page) const
{
    return m_document->getAllText(page - 1).text();
}

QVector<QVector<QRectF>> QtPdfEngineDocument::matchRects(int page, const QString &query)
{
    if (!m_search) {
        m_search = std::make_unique<QPdfSearchModel>();
        m_search->setDocument(m_document);
    }
    // The string is set only when it differs, so asking page after page for one query goes on with
    // the same search.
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
    // The limit counts the rows of the whole outline, since every level appends to the same list.
    for (int row = 0; row < count && rows.size() < std::size_t(kPdfOutlineMaxRows); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        PdfOutlineEntry entry;
        entry.title = index.data(int(QPdfBookmarkModel::Role::Title)).toString();
        entry.depth = depth;
        const QVariant page = index.data(int(QPdfBookmarkModel::Role::Page));
        // Qt's page 0 becomes 1; a missing or negative page becomes -1.
        entry.page = page.isValid() && page.toInt() >= 0 ? page.toInt() + 1 : -1;
        entry.location = index.data(int(QPdfBookmarkModel::Role::Location)).toPointF();
        rows.push_back(std::move(entry));
        flattenPdfOutline(model, index, depth + 1, rows);
    }
}

} // namespace

std::vector<PdfOutlineEntry> QtPdfEngineDocument::outline() const
{
    std::vector<PdfOutlineEntry> rows;
    QPdfBookmarkModel model;
    model.setDocument(m_document);
    flattenPdfOutline(model, QModelIndex(), 0, rows);
    return rows;
}

} // namespace orvo
