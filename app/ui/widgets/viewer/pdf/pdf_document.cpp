/*
 * Caches rendered page images and keeps the state of a text search, both fed by signals from the
 * engine. A view passes the pages it needs to want(), the missing ones go to the engine, and
 * receive() stores each result and announces it, while best() supplies the nearest image
 * meanwhile. A search collects matches batch by batch and asks for their boxes page by page; a
 * generation number, raised on each reset, tells current results from late ones.
 */
#include "ui/widgets/viewer/pdf/pdf_document.h"

#include <algorithm>
#include <cmath>

namespace orvo {

// A page size that is unknown or zero gets the default shape, so callers can divide by the result.
double pdfPageAspect(QSizeF pointSize)
{
    if (pointSize.width() > 0 && pointSize.height() > 0)
        return pointSize.width() / pointSize.height();
    return kPdfDefaultPageAspect;
}

QSize pdfThumbnailPixelSize(QSizeF pointSize, double dpr)
{
    double width = kPdfThumbnailWidth * dpr;
    // Keeps a small page from being rendered beyond the maximum resolution: one 72 points wide
    // gets at most kPdfThumbnailMaxDpi pixels.
    if (pointSize.width() > 0)
        width = std::min(width, pointSize.width() / 72.0 * kPdfThumbnailMaxDpi);
    width = std::max(1.0, std::round(width));
    return {int(width), std::max(1, int(std::lround(width / pdfPageAspect(pointSize))))};
}

PdfPageImages::PdfPageImages(PdfEngine *engine, int client, qint64 budgetBytes, QObject *parent)
    : QObject(parent), m_engine(engine), m_client(client), m_budget(budgetBytes)
{
    // The signal carries results for other clients too, so those are filtered out by number.
    connect(engine, &PdfEngine::pageRendered, this,
            [this](int client, int page, int width, const QImage &image) {
                if (client == m_client)
                    receive(page, image, width);
            });
}

void PdfPageImages::receive(int page, const QImage &image, int width)
{
    if (image.isNull())
        return;
    // A repeated render of the same page and width replaces the old image, whose bytes leave the
    // total before the new ones are added.
    for (Entry &entry : m_images)
        if (entry.page == page && entry.width == width) {
            m_bytes -= entry.image.sizeInBytes();
            entry.image = image;
            entry.used = ++m_clock;
            m_bytes += image.sizeInBytes();
            // Evicting before the signal lets listeners see the cache as it will stay. The new
            // image has the highest clock value and so goes last.
            evict();
            emit rendered(page);
            return;
        }
    m_images.push_back({page, width, image, ++m_clock});
    m_bytes += image.sizeInBytes();
    evict();
    emit rendered(page);
}

// With widths 400 and 900 stored and 800 wanted, the 900 one is returned; on a tie the earlier
// entry stays. The pointer leads into the cache, so do not keep it past the next render, which may
// replace or evict the image.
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
    QVector<std::pair<int, QSize>> missing;
    for (const auto &[page, size] : pages) {
        bool cached = false;
        for (Entry &entry : m_images)
            if (entry.page == page && entry.width == size.width()) {
                // Marks the image as recently used, so pages in view outlast others when room is
                // needed.
                entry.used = ++m_clock;
                cached = true;
            }
        if (cached)
            continue;
        missing.push_back({page, size});
    }
    // Called even when nothing is missing, so that the engine learns of that as well.
    if (m_engine)
        m_engine->setWanted(m_client, missing);
}

void PdfPageImages::evict()
{
    // The last image stays even if it alone exceeds the budget; otherwise a very large page would
    // be dropped before it could be painted.
    while (m_bytes > m_budget && m_images.size() > 1) {
        auto oldest =
            std::min_element(m_images.begin(), m_images.end(),
                             [](const Entry &a, const Entry &b) { return a.used < b.used; });
        m_bytes -= oldest->image.sizeInBytes();
        m_images.erase(oldest);
    }
}

PdfTextSearcher::PdfTextSearcher(PdfEngine *engine, QObject *parent)
    : QObject(parent), m_engine(engine)
{
    connect(engine, &PdfEngine::matchesFound, this, &PdfTextSearcher::deliver);
    connect(engine, &PdfEngine::matchRectsFound, this, &PdfTextSearcher::receiveRects);
}

PdfTextSearcher::~PdfTextSearcher()
{
    if (m_searching && m_engine)
        m_engine->search(++m_generation, QString());
}

void PdfTextSearcher::start(const QString &query)
{
    // Clears the old matches and raises the generation, so the search below runs under a fresh
    // number. If the query is empty or the document is not open, it ends here with no matches.
    reset();
    if (query.isEmpty() || !m_engine || m_engine->failed() || !m_engine->openFinished())
        return;
    m_searching = true;
    m_engine->search(m_generation, query);
}

void PdfTextSearcher::reset()
{
    // Read before the fields are cleared, so resetting an idle searcher sends no signal.
    const bool had = !m_matches.isEmpty() || m_current != -1 || m_searching;
    if (m_searching && m_engine)
        m_engine->search(m_generation + 1, QString());
    ++m_generation;
    m_matches.clear();
    m_byPage.clear();
    m_rectsAsked.clear();
    m_current = -1;
    m_searching = false;
    if (had)
        emit changed();
}

void PdfTextSearcher::deliver(quint64 generation, const QVector<PdfTextMatch> &batch, bool done)
{
    // The generation drops batches of earlier queries, and m_searching those that come in after
    // the search has ended or been reset.
    if (generation != m_generation || !m_searching)
        return;
    for (const PdfTextMatch &match : batch) {
        // Maps a page to its first match index and its count, which relies on a page's matches
        // arriving one after another. Matches on pages 3, 3 and 5 give 3: (0, 2) and 5: (2, 1); a
        // page split over two batches just goes on counting.
        auto run = m_byPage.find(match.page);
        if (run == m_byPage.end())
            m_byPage.insert(match.page, {int(m_matches.size()), 1});
        else
            ++run->second;
        m_matches.push_back(match);
    }
    if (done)
        m_searching = false;
    emit changed();
}

void PdfTextSearcher::wantRects(int page)
{
    if (!m_engine || !m_byPage.contains(page) || m_rectsAsked.contains(page))
        return;
    // Remembered until the next reset, so repeated paints of a page ask for its boxes once.
    m_rectsAsked.insert(page);
    m_engine->requestMatchRects(m_generation, page);
}

void PdfTextSearcher::receiveRects(quint64 generation, int page,
                                   const QVector<QVector<QRectF>> &rects)
{
    const auto run = m_byPage.constFind(page);
    if (generation != m_generation || run == m_byPage.cend())
        return;
    // The engine's search and the text's agree on the matches and their order; should a
    // document make them differ, the matches keep the boxes they can be paired with.
    const int count = std::min(run->second, int(rects.size()));
    for (int i = 0; i < count; ++i)
        m_matches[run->first + i].rects = rects[i];
    emit changed();
}

// Each index is the position in the whole search, as setCurrentIndex() takes it. The pointers lead
// into m_matches, so use them before another batch or a reset changes it.
QVector<std::pair<int, const PdfTextMatch *>> PdfTextSearcher::matchesOnPage(int page) const
{
    QVector<std::pair<int, const PdfTextMatch *>> result;
    const auto run = m_byPage.constFind(page);
    if (run == m_byPage.cend())
        return result;
    for (int index = run->first; index < run->first + run->second; ++index)
        result.push_back({index, &m_matches[index]});
    return result;
}

void PdfTextSearcher::setCurrentIndex(int index)
{
    // An index out of range means no current match and does not wrap: with 3 matches, 3 becomes
    // -1.
    const int next = index >= 0 && index < m_matches.size() ? index : -1;
    if (next == m_current)
        return;
    m_current = next;
    emit changed();
}

} // namespace orvo
