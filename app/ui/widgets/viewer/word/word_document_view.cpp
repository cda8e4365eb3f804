/*
 * Lays out a Word document as pages, one slice at a time, and shows them in a scroll area that
 * paints the pages in view. A slice runs the paginator, adds the new page heights to the extents
 * and schedules the next until the layout is done; jumps to pages not yet laid out wait and are
 * tried again after a slice. The page list turns mouse, key and scroll events into calls on the
 * view, and both share one bounded cache of block painters. A generation number, raised when a
 * started layout is replaced, makes slices of the old one void.
 */
#include "ui/widgets/viewer/word/word_document_view.h"

#include "ui/widgets/viewer/code/text_view_support.h"
#include "ui/widgets/viewer/viewer_links.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QHashFunctions>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

constexpr std::uint32_t kWordViewBackground = 0xFF101216;
// The limit of the painter list in blockPainter; beyond it the painter unused for longest is
// dropped.
constexpr std::size_t kWordViewPainters = 512;
const QString kWordPageProgressLabel = QStringLiteral("Laying out pages…");

// Goes down into table cells, nested tables included, and takes a null list as empty.
void wordViewWalkPictures(const WordBlockList &blocks,
                          const std::function<void(const WordImage &)> &visit)
{
    if (!blocks)
        return;
    for (const WordBlockHandle &block : *blocks) {
        if (block->kind() == WordBlockKind::paragraph) {
            for (const WordInline &item : *static_cast<const WordParagraph &>(*block).inlines)
                if (const auto *picture = std::get_if<WordImageRun>(&item))
                    visit(picture->image);
            continue;
        }
        for (const WordTableRow &row : *static_cast<const WordTable &>(*block).rows)
            for (const WordTableCell &cell : *row.cells)
                wordViewWalkPictures(cell.blocks, visit);
    }
}

// The painter is already scaled by the zoom, so the label grows and shrinks with its page.
void paintWordPageProgress(QPainter &painter, const QRectF &rect, const PaperPalette &palette)
{
    painter.fillRect(rect, QColor::fromRgba(palette.page));
    const WordTextStyle style = wordBaseTextStyle(QStringLiteral("Helvetica Neue"), 13);
    painter.setFont(style.font());
    painter.setPen(QColor::fromRgba(palette.mutedInk));
    painter.drawText(rect, Qt::AlignCenter, kWordPageProgressLabel);
}

} // namespace

void wordScheduleSlice(std::function<void()> task)
{
    // A zero timer lets the event loop handle input and painting between slices. The application
    // object is the context, so the task can still run after the view is gone and has to test for
    // that itself, as scheduleSlice does.
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(task));
}

// ---- the page list widget ----

WordPagesWidget::WordPagesWidget(WordDocumentView &view, QWidget *parent)
    : QAbstractScrollArea(parent), m_view(view)
{
    // Before the first change event, which creates and caches the accessible interface.
    installPaintedItemsAccessibility();
    setObjectName(QStringLiteral("word-pages"));
    setAccessibleName(QStringLiteral("Pages"));
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    // Without tracking, moves arrive only while a button is held, and the cursor would not change
    // over links.
    viewport()->setMouseTracking(true);
    verticalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setSingleStep(40);
    // The signal comes from the user working the bar and not from setValue, so the view's own
    // jumps do not cancel what is waiting.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this] { m_view.userScrolled(); });
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this] { m_view.userScrolled(); });
    // Pictures may be decoded after the page was painted, so the viewport is painted again when
    // the cache reports one.
    connect(&WordImageCache::shared(), &WordImageCache::decoded, viewport(),
            qOverload<>(&QWidget::update));
    m_autoScroll.setInterval(30);
    connect(&m_autoScroll, &QTimer::timeout, this, &WordPagesWidget::autoScroll);
}

// The viewport's width when the widest page fits in it, which leaves nothing to scroll sideways;
// otherwise that page at the current zoom with a gap on each side.
double WordPagesWidget::contentWidth() const
{
    return std::max(double(viewport()->width()),
                    m_view.maxPageWidth() * m_view.zoom() + 2 * WordDocumentView::gap);
}

void WordPagesWidget::updateRanges()
{
    const double zoom = m_view.zoom();
    const double total = m_view.extents().totalHeight(zoom);
    // A new range can push the scroll value and so call scrollContentsBy. The flag marks that as
    // not the user's doing, which would drop a waiting jump. The former value is put back, in case
    // the caller had set it already.
    const bool was = m_jumping;
    m_jumping = true;
    // Rounded up so that the last fraction can be reached: a total of 2400.2 in a viewport 800
    // high gives 2401 - 800 = 1601.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(total)) - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    horizontalScrollBar()->setRange(
        0, std::max(0, int(std::ceil(contentWidth())) - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    m_jumping = was;
}

void WordPagesWidget::jumpTo(Qt::Orientation orientation, double offset)
{
    QScrollBar *bar = orientation == Qt::Vertical ? verticalScrollBar() : horizontalScrollBar();
    // The offset is held within the bar's present range, so callers bring the ranges up to date
    // first.
    const int value = std::clamp(int(std::lround(offset)), bar->minimum(), bar->maximum());
    if (value == bar->value())
        return;
    m_jumping = true;
    bar->setValue(value);
    m_jumping = false;
}

QPointF WordPagesWidget::pageOrigin(int index, double pageWidth) const
{
    const double zoom = m_view.zoom();
    // The page is centred in the content width and then moved by the scroll values, so the result
    // is in viewport coordinates and can be negative.
    const double x = (contentWidth() - pageWidth * zoom) / 2 - horizontalScrollBar()->value();
    const double y =
        m_view.extents().topOf(index, zoom) + WordDocumentView::gap - verticalScrollBar()->value();
    return {x, y};
}

void WordPagesWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor::fromRgba(kWordViewBackground));
    // The items tell what this paint drew and where on the viewport, so the old ones go even if
    // nothing is painted.
    m_items.clear();
    if (m_view.disposed())
        return;
    const WordPageExtents &extents = m_view.extents();
    if (extents.itemCount() == 0)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double zoom = m_view.zoom();
    const double top = verticalScrollBar()->value();
    const int first = extents.indexAt(top, zoom);
    const int last = extents.maxIndexAt(top + viewport()->height(), zoom);
    const auto &pages = m_view.paginator().pages();
    const PaperPalette &palette = m_view.palette();
    const WordDocument &document = m_view.document();
    // While layout goes on the extents hold a trailing item for the page to come, so i can pass
    // the laid-out pages; that one is drawn as progress.
    for (int i = first; i <= last && i < extents.itemCount(); ++i) {
        const bool laidOut = i < int(pages.size());
        const WordPage page = laidOut ? pages[std::size_t(i)].page : m_view.paginator().nextPage();
        const double width = page.width * kWordScale;
        const double height = laidOut ? pages[std::size_t(i)].height : page.height * kWordScale;
        const QPointF origin = pageOrigin(i, width);
        const QRectF rect(origin, QSizeF(width * zoom, height * zoom));
        painter.save();
        // Up to restore the painter works in page units, and its transform maps rectangles back to
        // the viewport for m_items.
        painter.translate(origin);
        painter.scale(zoom, zoom);
        if (laidOut) {
            const WordPageLayout &layout = pages[std::size_t(i)];
            const double content = std::max(0.0, layout.contentWidth());
            std::vector<WordPageItem> pageItems;
            // While this is set, paintBox adds the pictures and placeholders it draws to m_items.
            // It is reset right after the page, so the view holds no pointer into the list between
            // paints.
            m_view.boxItems = &m_items;
            paintWordPage(
                painter, layout, palette, document.header, document.footer,
                [&](const WordBlockHandle &block,
                    std::optional<std::uint32_t> color) -> const WordBlockPainter & {
                    return m_view.blockPainter(block, content, color);
                },
                &pageItems);
            m_view.boxItems = nullptr;
            paintSelection(painter, layout);
            for (WordPageItem &item : pageItems)
                if (item.key == u"word-page-edge")
                    m_items.push_back({item.key, painter.transform().mapRect(item.rect), {}});
            m_items.push_back({QStringLiteral("word-page-%1").arg(i), rect, {}});
        } else {
            paintWordPageProgress(painter, QRectF(0, 0, width, height), palette);
            m_items.push_back({QStringLiteral("word-page-progress"), rect, {}});
        }
        painter.restore();
    }
}

void WordPagesWidget::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateRanges();
    // The whole list's size, scroll bars included: the fit must not depend on whether one shows.
    m_view.viewportResized(size());
}

// Nothing is shifted: the viewport is painted anew at the new offset. A move outside m_jumping
// counts as the user's and drops waiting jumps.
void WordPagesWidget::scrollContentsBy(int, int)
{
    viewport()->update();
    if (!m_jumping)
        m_view.userScrolled();
    m_view.scrolled();
}

void WordPagesWidget::keyPressEvent(QKeyEvent *event)
{
    if (handleTextViewKey(
            event, [this] { m_view.selectAll(); }, [this] { m_view.copySelection(); })) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Home || event->key() == Qt::Key_End) {
        // Called here because setValue does nothing when the bar is already at that end, and a
        // waiting jump would then survive the key press.
        m_view.userScrolled();
        QScrollBar *bar = verticalScrollBar();
        bar->setValue(event->key() == Qt::Key_Home ? bar->minimum() : bar->maximum());
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// The page under a viewport point, with the point in page units. Gaps, the space beside a page and
// the page still being laid out give none, whereas textPointAt takes the nearest text.
std::optional<std::pair<int, QPointF>> WordPagesWidget::pageAt(QPoint point) const
{
    const WordPageExtents &extents = m_view.extents();
    const double zoom = m_view.zoom();
    const auto &pages = m_view.paginator().pages();
    const int index = extents.indexAt(point.y() + verticalScrollBar()->value(), zoom);
    if (index >= int(pages.size()))
        return std::nullopt;
    const WordPageLayout &layout = pages[std::size_t(index)];
    const QPointF origin = pageOrigin(index, layout.width);
    const QPointF local = (QPointF(point) - origin) / zoom;
    if (local.x() < 0 || local.y() < 0 || local.x() > layout.width || local.y() > layout.height)
        return std::nullopt;
    return std::make_pair(index, local);
}

namespace {

// The link under a point of a page, from its body fragments, header and footer.
std::optional<QUrl> wordPageLinkAt(WordDocumentView &view, const WordPageLayout &layout,
                                   QPointF point)
{
    const double left = layout.page.marginLeft * kWordScale;
    const double content = std::max(0.0, layout.contentWidth());
    // Headers and footers are plain stacks of whole blocks, so each block starts where the one
    // before it ends. The point is turned into the block's own coordinates before its painter is
    // asked.
    const auto stackLink = [&](const WordBlockList &blocks, double y,
                               std::optional<std::uint32_t> color) -> std::optional<QUrl> {
        if (!blocks)
            return std::nullopt;
        for (const WordBlockHandle &block : *blocks) {
            const WordBlockPainter &painter = view.blockPainter(block, content, color);
            if (const auto uri = painter.linkAt(point - QPointF(left, y)))
                return uri;
            y += painter.height();
        }
        return std::nullopt;
    };
    const double bodyBottom = layout.bodyTop + layout.bodyHeight;
    // The body's limits decide which stack is asked. The footer is placed from its bottom, so its
    // top is footerBottom less its height.
    if (point.y() < layout.bodyTop)
        return stackLink(view.document().header, layout.headerTop, view.palette().mutedInk);
    if (point.y() >= bodyBottom)
        return stackLink(view.document().footer, layout.footerBottom - layout.footerHeight,
                         view.palette().mutedInk);
    double y = layout.bodyTop;
    for (const WordFragment &fragment : layout.fragments) {
        if (point.y() < y + fragment.height) {
            if (fragment.kind == WordFragmentKind::footnoteRule)
                return std::nullopt;
            const WordBlockPainter &painter = view.blockPainter(fragment.block, content, {});
            // The point is measured from the block's top, not the fragment's: with a fragment at y
            // 200 that shows its block from 100, a point at 230 is 130 into the block.
            return painter.linkAt(point - QPointF(left, y - fragment.top));
        }
        y += fragment.height;
    }
    // Reached when the point is in the body but below its last fragment.
    return std::nullopt;
}

} // namespace

void WordPagesWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPoint point = event->position().toPoint();
    const std::optional<WordTextPoint> at = textPointAt(point);
    // With Shift the anchor stays and only the focus moves. A plain press puts both ends at the
    // point, an empty selection from which a drag grows.
    if (at && event->modifiers().testFlag(Qt::ShiftModifier) && m_view.selection())
        m_view.extendSelection(*at);
    else if (at)
        m_view.setSelection(*at, *at);
    else
        m_view.clearSelection(); // a press away from the text still ends a select-all
    // A link is not opened yet; the release decides whether this was a click or a drag.
    m_dragging = true;
    m_dragPoint = point;
    event->accept();
}

void WordPagesWidget::autoScroll()
{
    if (!m_dragging) {
        m_autoScroll.stop();
        return;
    }
    const int height = viewport()->height();
    // The signed distance outside the viewport: in a height of 600, y = -20 gives -20 and y = 625
    // gives 25.
    const int beyond =
        m_dragPoint.y() < 0 ? m_dragPoint.y() : std::max(0, m_dragPoint.y() - height);
    if (beyond == 0) {
        m_autoScroll.stop();
        return;
    }
    QScrollBar *bar = verticalScrollBar();
    // The further out the mouse, the faster the scroll, up to 60 per tick. The step is not marked
    // as a jump, so it counts as the user's scroll and cancels waiting jumps.
    bar->setValue(bar->value() + std::clamp(beyond, -60, 60));
    // The point is pulled back to the edge of the viewport, so the selection follows the text that
    // scrolls in while the mouse stays still.
    const QPoint inside(m_dragPoint.x(), std::clamp(m_dragPoint.y(), 0, std::max(0, height - 1)));
    if (const auto at = textPointAt(inside))
        m_view.extendSelection(*at);
}

void WordPagesWidget::contextMenuEvent(QContextMenuEvent *event)
{
    // The flag is tested first, which spares putting together the text of the whole document just
    // to see that it is not empty.
    const bool canCopy = m_view.allSelected() || !m_view.selectedText().isEmpty();
    execTextViewMenu(
        this, event, QStringLiteral("word-menu"), canCopy, [this] { m_view.copySelection(); },
        [this] { m_view.selectAll(); });
}

void WordPagesWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // Read before m_dragging is cleared below. Press and release at the same text position are a
    // click, not a drag.
    const bool dragged =
        m_dragging && m_view.selection() && m_view.selection()->first != m_view.selection()->second;
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
        m_autoScroll.stop();
    }
    // Links open on release, and not after a drag, so text within a link can be selected.
    if (event->button() == Qt::LeftButton && !dragged)
        if (const auto hit = pageAt(event->position().toPoint()))
            if (const auto uri = wordPageLinkAt(
                    m_view, m_view.paginator().pages()[std::size_t(hit->first)], hit->second)) {
                m_view.openLink(*uri);
                event->accept();
                return;
            }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void WordPagesWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging && event->buttons().testFlag(Qt::LeftButton)) {
        m_dragPoint = event->position().toPoint();
        const int height = viewport()->height();
        // Above or below the viewport the timer takes over, because a mouse held still sends no
        // more moves and the scrolling has to go on.
        if (m_dragPoint.y() < 0 || m_dragPoint.y() >= height) {
            if (!m_autoScroll.isActive())
                m_autoScroll.start();
        } else if (const auto at = textPointAt(m_dragPoint)) {
            m_view.extendSelection(*at);
        }
        event->accept();
        return;
    }
    bool overLink = false;
    if (const auto hit = pageAt(event->position().toPoint()))
        overLink =
            wordPageLinkAt(m_view, m_view.paginator().pages()[std::size_t(hit->first)], hit->second)
                .has_value();
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void WordPagesWidget::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    // The measurers are made for a locale, so another one needs a new layout.
    if (event->type() == QEvent::LocaleChange)
        m_view.layoutIn(locale());
}

// ---- what a screen reader reads ----

namespace {

// Declared ahead because the two functions call each other: a table block leads to the block lists
// of its cells.
void wordReadBlocks(const WordBlockList &blocks, QStringList &out);

void wordReadBlock(const WordBlock &block, QStringList &out)
{
    if (block.kind() == WordBlockKind::paragraph) {
        QString text = static_cast<const WordParagraph &>(block).text;
        // This character holds the place of an object in the text and has no words to read. A
        // paragraph left with nothing but spaces is skipped.
        text.remove(QChar(QChar::ObjectReplacementCharacter));
        if (!text.trimmed().isEmpty())
            out << text;
        return;
    }
    for (const WordTableRow &row : *static_cast<const WordTable &>(block).rows)
        for (const WordTableCell &cell : *row.cells)
            wordReadBlocks(cell.blocks, out);
}

void wordReadBlocks(const WordBlockList &blocks, QStringList &out)
{
    if (!blocks)
        return;
    for (const WordBlockHandle &block : *blocks)
        wordReadBlock(*block, out);
}

// Gathers the descriptions of a block's pictures, table cells included; a picture without one is
// called "Image".
void wordCollectPictures(const WordBlock &block, QStringList &out)
{
    if (block.kind() == WordBlockKind::paragraph) {
        for (const WordInline &item : *static_cast<const WordParagraph &>(block).inlines)
            if (const auto *picture = std::get_if<WordImageRun>(&item))
                out << picture->image.description.value_or(QStringLiteral("Image"));
        return;
    }
    for (const WordTableRow &row : *static_cast<const WordTable &>(block).rows)
        for (const WordTableCell &cell : *row.cells)
            for (const WordBlockHandle &child : *cell.blocks)
                wordCollectPictures(*child, out);
}

} // namespace

QString wordPageReadText(const WordDocument &document, const WordPageLayout &layout)
{
    QStringList out;
    // Header and footer are read with the first page alone, so a reader does not hear them again
    // on each page.
    if (layout.index == 0)
        wordReadBlocks(document.header, out);
    // A top above 0 marks the rest of a block that began on an earlier page. Its whole text was
    // read there, so it is not read twice.
    for (const WordFragment &fragment : layout.fragments)
        if (fragment.kind != WordFragmentKind::footnoteRule && fragment.top <= 0)
            wordReadBlock(*fragment.block, out);
    if (layout.index == 0)
        wordReadBlocks(document.footer, out);
    return out.join(u'\n');
}

QStringList wordPagePictures(const WordPageLayout &layout)
{
    QStringList out;
    for (const WordFragment &fragment : layout.fragments)
        if (fragment.kind != WordFragmentKind::footnoteRule && fragment.top <= 0)
            wordCollectPictures(*fragment.block, out);
    return out;
}

std::vector<PaintedAccessibleItem> WordPagesWidget::accessibleItems() const
{
    if (m_view.disposed())
        return {};
    // Reading a page's text walks its blocks: done again only when the pages in view or their
    // layout change.
    const std::vector<std::pair<int, QRect>> inView = pagesInView();
    const int generation = m_view.layoutGeneration();
    // The rectangles are compared along with the page numbers, so a scroll or a zoom renews the
    // items too and their places stay right.
    if (inView == m_accessibleInView && generation == m_accessibleGeneration)
        return m_accessibleItems;
    m_accessibleInView = inView;
    m_accessibleGeneration = generation;
    m_accessibleItems.clear();
    for (const auto &[index, rect] : inView) {
        const WordPageLayout &layout = m_view.paginator().pages()[std::size_t(index)];
        PaintedAccessibleItem page;
        page.role = QAccessible::Document;
        page.name = QStringLiteral("Page %1").arg(index + 1);
        page.text = wordPageReadText(m_view.document(), layout);
        page.rect = rect;
        // The pictures take the rectangle of their page, as just their descriptions are collected
        // here.
        for (const QString &description : wordPagePictures(layout))
            page.children.push_back({QAccessible::Graphic, description, {}, rect, {}});
        m_accessibleItems.push_back(std::move(page));
    }
    return m_accessibleItems;
}

std::vector<std::pair<int, QRect>> WordPagesWidget::pagesInView() const
{
    std::vector<std::pair<int, QRect>> out;
    const WordPageExtents &extents = m_view.extents();
    if (extents.itemCount() == 0)
        return out;
    const double zoom = m_view.zoom();
    const double top = verticalScrollBar()->value();
    const auto &pages = m_view.paginator().pages();
    if (pages.empty())
        return out;
    // The page still being laid out has no layout to read, so the range ends at the last finished
    // page.
    const int last =
        std::min(extents.maxIndexAt(top + viewport()->height(), zoom), int(pages.size()) - 1);
    for (int i = extents.indexAt(top, zoom); i <= last; ++i) {
        const WordPageLayout &layout = pages[std::size_t(i)];
        out.emplace_back(i, QRectF(pageOrigin(i, layout.width),
                                   QSizeF(layout.width * zoom, layout.height * zoom))
                                .toAlignedRect());
    }
    return out;
}

// ---- the document view ----

std::size_t WordDocumentView::PainterKeyHash::operator()(const PainterKey &key) const
{
    // has_value is hashed as well, because no colour and colour 0 both give 0 from value_or.
    return qHashMulti(0, key.block, key.width, key.color.value_or(0), key.color.has_value(),
                      key.palette);
}

// An empty scheduler or measurer factory is replaced by the default. The layout starts for the
// default locale, before there is a widget to ask; buildBody corrects it through layoutIn.
WordDocumentView::WordDocumentView(WordDocumentHandle document, WordSliceScheduler scheduler,
                                   WordMeasurerFactory measurers)
    : m_document(std::move(document)),
      m_scheduler(scheduler ? std::move(scheduler) : WordSliceScheduler(wordScheduleSlice)),
      m_measurers(measurers ? std::move(measurers) : WordMeasurerFactory([](const QLocale &l) {
          return std::make_shared<WordMeasurer>(l);
      }))
{
    for (const WordSheet &sheet : *m_document->sheets)
        m_maxPageWidth = std::max(m_maxPageWidth, sheet.page.width * kWordScale);
    // The paginator comes first, as newExtents asks it for the size of the page to come.
    m_paginator = newPaginator(QLocale());
    m_extents = newExtents();
    scheduleSlice();
}

WordDocumentView::~WordDocumentView()
{
    if (!m_disposed)
        dispose();
    // The list paints from this view; it must not outlive it when the shell keeps the body longer.
    delete m_pages.data();
}

std::unique_ptr<WordPaginator> WordDocumentView::newPaginator(const QLocale &locale) const
{
    return std::make_unique<WordPaginator>(m_document, m_measurers(locale));
}

std::unique_ptr<WordPageExtents> WordDocumentView::newExtents() const
{
    auto extents = std::make_unique<WordPageExtents>();
    // Before any page is done, the first one already has its room in the scroll range, where its
    // progress is drawn.
    extents->setTrailing(m_paginator->nextPage().height * kWordScale);
    return extents;
}

QWidget *WordDocumentView::buildBody(QWidget *parent, ViewerHost &)
{
    auto *body = new QWidget(parent);
    body->setObjectName(QStringLiteral("word-view"));
    body->setAutoFillBackground(true);
    QPalette colours = body->palette();
    colours.setColor(QPalette::Window, QColor::fromRgba(kWordViewBackground));
    body->setPalette(colours);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new WordPagesWidget(*this, body);
    layout->addWidget(m_pages);
    // The body's locale may differ from the one the constructor used. The list exists by now,
    // since a new layout moves it.
    layoutIn(body->locale());
    connect(this, &ViewerView::changed, m_pages, [pages = m_pages] {
        pages->updateRanges();
        pages->viewport()->update();
    });
    return body;
}

void WordDocumentView::layoutIn(const QLocale &locale)
{
    if (m_disposed || m_locale == locale)
        return;
    const bool first = !m_locale.has_value();
    m_locale = locale;
    if (first && locale == QLocale())
        return; // the paginator was made for this locale
    // No slice has run, so nothing depends on the old paginator and the slice already scheduled
    // will use the new one. The generation stays as it is: raising it would void that slice, and
    // no other is scheduled here.
    if (!m_sliceStarted) {
        m_paginator = newPaginator(locale);
        return;
    }
    const int page = m_currentPage;
    // Raised before scheduleSlice, which captures it, so slices of the old layout stop and the new
    // ones go on.
    ++m_layoutGeneration;
    m_paginator = newPaginator(locale);
    m_extents = newExtents();
    m_sliceStarted = false;
    cancelJumps();
    // The units were built from the old paginator's blocks.
    m_findUnits.reset();
    // Set after cancelJumps, which clears it. The pending page counts from 1 and m_currentPage
    // from 0, so a reader at index 4 returns to page 5 once it is laid out.
    if (page > 0)
        m_pendingPage = page + 1;
    scheduleSlice();
    // Put off until the event that changed the locale has been handled.
    afterFrame([this] { emit changed(); });
}

void WordDocumentView::scheduleSlice()
{
    QPointer<WordDocumentView> self(this);
    const int generation = m_layoutGeneration;
    m_scheduler([self, generation] {
        if (self)
            self->slice(generation);
    });
}

void WordDocumentView::slice(int generation)
{
    // A slice of a replaced layout ends here and schedules no other, so one chain of slices goes
    // on.
    if (m_disposed || generation != m_layoutGeneration)
        return;
    m_sliceStarted = true;
    // The count before the run tells which pages are new; just their heights are added to the
    // extents.
    const std::size_t before = m_paginator->pages().size();
    m_paginator->run();
    const auto &pages = m_paginator->pages();
    for (std::size_t i = before; i < pages.size(); ++i)
        m_extents->add(pages[i].height);
    // The room for the page to come is given up when the layout is done; otherwise it takes the
    // size of the next page.
    m_extents->setTrailing(
        m_paginator->done() ? std::nullopt
                            : std::optional<double>(m_paginator->nextPage().height * kWordScale));
    if (pages.size() > before || m_paginator->done()) {
        // The ranges grow before the jumps below, because jumpTo holds its offset within them.
        if (m_pages)
            m_pages->updateRanges();
        scrolled();
        resolvePending();
        // Taken out before it is tried, since reveal clears whatever is waiting. If the page is
        // still missing, reveal stores the target again for the next slice.
        if (std::optional<Reveal> pending = std::exchange(m_pendingReveal, std::nullopt))
            reveal(*pending);
        emit changed();
    }
    if (!m_paginator->done())
        scheduleSlice();
}

void WordDocumentView::resolvePending()
{
    if (!m_pendingPage)
        return;
    const int p = *m_pendingPage;
    const int count = int(m_paginator->pages().size());
    // p counts from 1. With p = 12 the jump waits while 8 pages are laid out, goes to index 11
    // once there are 12, and goes to index 9 if the layout ends with 10.
    if (count >= p) {
        m_pendingPage.reset();
        showPage(p - 1);
    } else if (m_paginator->done()) {
        m_pendingPage.reset();
        showPage(std::max(0, count - 1));
    }
}

std::optional<int> WordDocumentView::pageCount() const
{
    const int count = int(m_paginator->pages().size());
    // A finished document of one page has no page count to show. While the layout runs the count
    // is at least 1, even before the first page.
    if (m_paginator->done() && count == 1)
        return std::nullopt;
    return std::max(count, 1);
}

std::optional<int> WordDocumentView::page() const
{
    if (!pageCount())
        return std::nullopt;
    return m_currentPage + 1;
}

void WordDocumentView::scrolled()
{
    if (m_disposed || !m_pages)
        return;
    const int count = int(m_paginator->pages().size());
    if (count == 0)
        return;
    const int last = count - 1;
    const QScrollBar *bar = m_pages->verticalScrollBar();
    const double offset = bar->value();
    int index = 0;
    // At the bottom of the range the last page is the current one, even if the page before it
    // still fills the top of the view; a short last page could not become current otherwise.
    if (bar->maximum() > 0 && offset >= bar->maximum() - 0.5)
        index = last;
    else
        index = std::min(m_extents->indexAt(offset, m_zoom), last);
    setPage(index);
}

void WordDocumentView::setPage(int index)
{
    if (index == m_currentPage)
        return;
    m_currentPage = index;
    // For a document of one page, page() is none whatever the index, so there is nothing to
    // announce.
    if (!pageCount())
        return;
    emit changed();
}

void WordDocumentView::showPage(int index)
{
    const double target = m_extents->topOf(index, m_zoom);
    if (!jumpNow(target)) {
        const double zoom = m_zoom;
        // The range had not caught up, so the jump is made again after the frame. The page's top
        // is worked out anew then, and a zoom in between, which places the view itself, cancels
        // it.
        afterFrame([this, index, zoom] {
            if (m_zoom != zoom || !m_pages)
                return;
            m_pages->updateRanges();
            m_pages->jumpTo(Qt::Vertical, m_extents->topOf(index, m_zoom));
            setPage(index);
        });
    }
    // Comes after the jump, whose scrolling may have named another page: near the end of the
    // document the wanted page cannot reach the top of the view.
    setPage(index);
}

// Scrolls as near to the target as the range allows and tells whether that is final. False asks
// the caller to try again after the frame; before the first resize it is the answer without any
// scrolling.
bool WordDocumentView::jumpNow(double target)
{
    if (!m_pages || !m_viewportSize)
        return false;
    m_pages->updateRanges();
    QScrollBar *bar = m_pages->verticalScrollBar();
    const double clamped = std::clamp(target, double(bar->minimum()), double(bar->maximum()));
    m_pages->jumpTo(Qt::Vertical, clamped);
    if (std::abs(clamped - target) < 0.5)
        return true;
    // The target lay outside the range. If the range already covers the full height of the
    // extents, as for a last page shorter than the view, trying again would bring nothing more.
    const double expected =
        std::max(0.0, m_extents->totalHeight(m_zoom) - m_pages->viewport()->height());
    return std::abs(expected - bar->maximum()) < 1.0;
}

void WordDocumentView::goToPage(int page)
{
    if (m_disposed)
        return;
    cancelJumps();
    const int count = int(m_paginator->pages().size());
    // Waits for a page that may still come; resolvePending takes it up after a slice.
    if (count < page && !m_paginator->done()) {
        m_pendingPage = page;
        return;
    }
    // The page counts from 1 and is held within the document: of 10 pages, 15 gives index 9 and 0
    // gives index 0.
    showPage(std::max(0, std::min(page, count) - 1));
}

void WordDocumentView::cancelJumps()
{
    m_pendingPage.reset();
    m_pendingReveal.reset();
}

void WordDocumentView::userScrolled()
{
    // The user's own scroll wins over a jump still waiting, which would otherwise pull the view
    // away when its page is ready.
    cancelJumps();
}

// Runs the task from the event loop, after the present event. Tasks may capture this, because they
// are run only while the view exists and is not disposed.
void WordDocumentView::afterFrame(std::function<void()> task)
{
    QPointer<WordDocumentView> self(this);
    QTimer::singleShot(0, this, [self, task = std::move(task)] {
        if (self && !self->m_disposed)
            task();
    });
}

void WordDocumentView::viewportResized(QSize size)
{
    const bool first = !m_viewportSize.has_value();
    m_viewportSize = size;
    // Just the first size can set the zoom, and only if the widest page with its two gaps does not
    // fit; later resizes leave the zoom alone. The fit is put off because this is called from
    // within resizeEvent.
    if (first && !m_autoFitDone && size.width() < m_maxPageWidth + 2 * gap) {
        m_autoFitDone = true;
        afterFrame([this] { fitWidth(); });
    }
}

void WordDocumentView::applyZoom(double zoom, std::optional<int> alignPage)
{
    if (m_disposed)
        return;
    const double value = std::clamp(zoom, minimumZoom, maximumZoom);
    const double old = m_zoom;
    // The zoom stays, but fitPage still expects its page to be brought to the top.
    if (std::abs(value - old) < 0.0001) {
        if (alignPage)
            showPage(*alignPage);
        return;
    }
    std::optional<int> anchor;
    double fraction = 0;
    std::optional<double> horizontal;
    if (m_pages && m_extents->itemCount() > 0) {
        const double y = m_pages->verticalScrollBar()->value();
        anchor = m_extents->indexAt(y, old);
        // Remembers the spot at the top of the view as a share of its page's extent: 300 into an
        // extent of 1200 is 0.25, and the same quarter is at the top after the zoom. It has to be
        // measured before m_zoom changes.
        fraction = (y - m_extents->topOf(*anchor, old)) / m_extents->extentOf(*anchor, old);
        horizontal = m_pages->horizontalScrollBar()->value() * value / old;
    }
    m_zoom = value;
    // With several zoom steps before the next frame, only the last one moves the view.
    const int generation = ++m_zoomGeneration;
    afterFrame([this, generation, anchor, fraction, horizontal, alignPage] {
        if (generation != m_zoomGeneration || !m_pages)
            return;
        // The ranges must fit the new zoom before the jumps, which are held within them.
        m_pages->updateRanges();
        if (alignPage) {
            m_pages->jumpTo(Qt::Vertical, m_extents->topOf(*alignPage, m_zoom));
            setPage(*alignPage);
        } else if (anchor && *anchor < m_extents->itemCount()) {
            m_pages->jumpTo(Qt::Vertical, m_extents->topOf(*anchor, m_zoom) +
                                              fraction * m_extents->extentOf(*anchor, m_zoom));
        }
        if (horizontal)
            m_pages->jumpTo(Qt::Horizontal, *horizontal);
    });
    emit changed();
}

void WordDocumentView::fitWidth()
{
    if (!m_viewportSize || m_maxPageWidth <= 0)
        return;
    // The sheets' widest page sets the zoom, so the pages keep one scale even where their widths
    // differ.
    applyZoom((m_viewportSize->width() - 2 * gap) / m_maxPageWidth);
}

void WordDocumentView::fitPage()
{
    if (!m_viewportSize)
        return;
    const auto &pages = m_paginator->pages();
    const int index = pages.empty() ? 0 : std::min(m_currentPage, int(pages.size()) - 1);
    double width = 0;
    double height = 0;
    if (index < int(pages.size())) {
        width = pages[std::size_t(index)].width;
        height = pages[std::size_t(index)].height;
    } else {
        // With no page laid out yet, the size of the page to come is used.
        const WordPage next = m_paginator->nextPage();
        width = next.width * kWordScale;
        height = next.height * kWordScale;
    }
    if (width <= 0)
        return;
    const double zw = (m_viewportSize->width() - 2 * gap) / width;
    const double zh = height > 0 ? (m_viewportSize->height() - 2 * gap) / height : zw;
    // The smaller ratio lets the whole page fit: room of 1000 by 700 for a page of 800 by 1000
    // gives 1.25 and 0.7, so 0.7. The page is then brought to the top.
    applyZoom(std::min(zw, zh), index);
}

void WordDocumentView::setPaperMode(PaperMode mode)
{
    const PaperPalette *palette =
        mode == PaperMode::dark ? &PaperPalette::dark() : &PaperPalette::paper();
    // The palette's address is part of the painter key, so after a switch the pages get painters
    // of their own and those of the former mode can be used again on switching back.
    if (palette == m_palette || m_disposed)
        return;
    m_palette = palette;
    emit changed();
}

void WordDocumentView::openLink(const QUrl &uri)
{
    QPointer<WordDocumentView> self(this);
    // The check answers true once the view is gone or disposed, which can happen while the user is
    // still being asked.
    confirmAndOpenViewerLink(m_pages, uri, [self] { return !self || self->m_disposed; });
}

// Finds or builds the painter for a block at a width, colour and palette. The find highlights are
// not part of the key, which is why a change of matches has to drop painters. The reference lasts
// until its painter is dropped, so callers use it at once and do not keep it.
const WordBlockPainter &WordDocumentView::blockPainter(const WordBlockHandle &block, double width,
                                                       std::optional<std::uint32_t> color)
{
    const PainterKey key{block.get(), width, color, m_palette};
    if (const auto found = m_painterIndex.find(key); found != m_painterIndex.end()) {
        // Moves the painter to the end as the latest used. Splicing keeps the node, so the
        // iterator in the index stays valid.
        m_painters.splice(m_painters.end(), m_painters, found->second);
        return *found->second->second;
    }
    WordBlockOptions options;
    options.paint.color = color;
    options.paint.palette = &wordPaletteFor(*m_palette);
    options.cache = &m_spanCache;
    options.links = openableViewerLink;
    if (!m_found.matches.empty())
        options.highlightsFor = [this](const WordParagraph &paragraph) {
            return highlightsFor(paragraph);
        };
    options.paragraphBoxes = [this](QPainter &painter, const QRectF &rect, const WordSpanBox &box,
                                    const WordParagraph &paragraph) {
        paintBox(painter, rect, box, paragraph);
    };
    // The list takes the painter first, because the index stores an iterator to it.
    m_painters.emplace_back(key, std::make_unique<WordBlockPainter>(block, width, options));
    m_painterIndex.emplace(key, std::prev(m_painters.end()));
    // The newest painter is never dropped here, so the reference stays valid for the caller.
    while (m_painters.size() > kWordViewPainters) {
        // The key is read from the list's front, so the index entry goes before the node.
        m_painterIndex.erase(m_painters.front().first);
        m_painters.pop_front();
    }
    return *m_painters.back().second;
}

void WordDocumentView::paintBox(QPainter &painter, const QRectF &rect, const WordSpanBox &box,
                                const WordParagraph &paragraph)
{
    // A box whose index names no inline of the paragraph has nothing to draw here.
    if (box.inlineIndex < 0 || box.inlineIndex >= int(paragraph.inlines->size()))
        return;
    const WordInline &item = (*paragraph.inlines)[std::size_t(box.inlineIndex)];
    if (const auto *picture = std::get_if<WordImageRun>(&item)) {
        const WordImageSource source = wordImageProvider(picture->image);
        paintWordImageBox(painter, rect, picture->image, *m_palette, WordImageCache::shared());
        if (boxItems) {
            // A picture that failed is recorded as a placeholder, named "Image" if it has no
            // description; one that did not fail and has no description keeps an empty name.
            const bool failed = WordImageCache::shared().failed(source);
            boxItems->push_back(
                {failed ? QStringLiteral("word-placeholder") : QStringLiteral("word-image"),
                 painter.transform().mapRect(rect),
                 picture->image.description.value_or(failed ? QStringLiteral("Image")
                                                            : QString())});
        }
        return;
    }
    if (const auto *placeholder = std::get_if<WordPlaceholderRun>(&item)) {
        paintWordPlaceholderBox(painter, rect, placeholder->label, *m_palette, kWordScale, 0);
        if (boxItems)
            boxItems->push_back({QStringLiteral("word-placeholder"),
                                 painter.transform().mapRect(rect), placeholder->label});
    }
}

// Takes the document's pictures out of the shared image cache, which lives on after this view.
// Pictures can sit in the sheets, the header, the footer and the footnotes, so all four are
// walked.
void WordDocumentView::evictImages()
{
    WordImageCache &cache = WordImageCache::shared();
    const auto evict = [&](const WordImage &image) { cache.evict(wordImageProvider(image)); };
    for (const WordSheet &sheet : *m_document->sheets)
        wordViewWalkPictures(sheet.blocks, evict);
    wordViewWalkPictures(m_document->header, evict);
    wordViewWalkPictures(m_document->footer, evict);
    for (const WordFootnote &note : *m_document->footnotes)
        wordViewWalkPictures(note.blocks, evict);
}

void WordDocumentView::dispose()
{
    if (m_disposed)
        return;
    // Set first, so that calls arriving from here on return early. The method can be called more
    // than once; the destructor calls it if nobody has.
    m_disposed = true;
    m_findDebouncer.cancel();
    // A worker may still be searching; its result now carries an old token and is dropped.
    ++m_searchToken;
    evictImages();
    m_painterIndex.clear();
    m_painters.clear();
    // Replaced after the painters are gone, since they were given this cache's address.
    m_spanCache = WordSpanCache();
}

} // namespace orvo
