/*
 * Fills the viewer's sidebar with a scrolling list of page thumbnails and a list of outline rows.
 * The thumbnail list first computes a top position for each page, then creates entry widgets only
 * around the viewport and asks the shared image cache for their pictures; when an image arrives,
 * the matching frame repaints itself. Scrolling, resizing and the reveal animation lead back to
 * the same building step, so positions must be laid out before entries are built. The outline is a
 * plain item model with a delegate that does its own drawing, and its row numbers index straight
 * into the entries handed to the tap callback.
 */
#include "ui/widgets/viewer/pdf/pdf_sidebar.h"

#include "ui/design/motion_settings.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"

#include <QAbstractButton>
#include <QListView>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// The border is counted on both sides of the picture; the spacing is the gap between entries, the
// margin above the first one and the slack that reveal() leaves beside an entry.
constexpr int kPdfThumbnailBorder = 2;
constexpr int kPdfThumbnailNumberHeight = 20;
constexpr int kPdfThumbnailSpacing = 12;
constexpr int kPdfOutlineIndent = 14;
constexpr int kPdfOutlineRowPadding = 6;
constexpr QRgb kPdfSidebarAccent = 0xFFFF895E;

// Scales the page to the fixed thumbnail width, rounds the height, and adds the border at top and
// bottom. The frame widget, relayout() and entryGeometry() share this result; if one computed it
// differently, entries would overlap or drift from their recorded positions.
int pdfThumbnailFrameHeight(QSizeF pointSize)
{
    return int(std::lround(kPdfThumbnailWidth / pdfPageAspect(pointSize))) +
           2 * kPdfThumbnailBorder;
}

// The picture inside its border; the accent border marks the current page.
class PdfThumbnailFrame : public QWidget {
public:
    PdfThumbnailFrame(int page, QSizeF pointSize, PdfPageImages *images, QWidget *parent)
        : QWidget(parent), m_page(page), m_pointSize(pointSize), m_images(images)
    {
        setObjectName(QStringLiteral("pdf-thumbnail-frame-%1").arg(page));
        // The frame covers most of its button, so mouse events have to pass through it for the
        // button to receive the click.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(kPdfThumbnailWidth + 2 * kPdfThumbnailBorder,
                     pdfThumbnailFrameHeight(pointSize));
    }
    void setCurrent(bool current)
    {
        m_current = current;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The whole rectangle gets the border colour first; the white fill inset by the border
        // width then leaves a ring two pixels wide.
        painter.fillRect(rect(), m_current ? QColor::fromRgba(kPdfSidebarAccent)
                                           : design::color(design::Role::outline));
        const QRect inner = rect().adjusted(kPdfThumbnailBorder, kPdfThumbnailBorder,
                                            -kPdfThumbnailBorder, -kPdfThumbnailBorder);
        painter.fillRect(inner, Qt::white);
        // The image cache can be destroyed before this widget, in which case the white page stays.
        if (!m_images)
            return;
        // Uses the same size function as the request in buildInView(), so the width looked up here
        // is the width that was asked for.
        const QSize wanted = pdfThumbnailPixelSize(m_pointSize, devicePixelRatioF());
        if (const QImage *image = m_images->best(m_page, wanted.width())) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // Fits the image without distortion and centres what is left over. For example, a 200
            // by 100 image in a 100 by 100 interior becomes 100 by 50, drawn 25 pixels below the
            // interior's top.
            const QSizeF fitted = QSizeF(image->size()).scaled(inner.size(), Qt::KeepAspectRatio);
            painter.drawImage(QRectF(inner.left() + (inner.width() - fitted.width()) / 2,
                                     inner.top() + (inner.height() - fitted.height()) / 2,
                                     fitted.width(), fitted.height()),
                              *image);
        }
    }

private:
    int m_page;
    QSizeF m_pointSize;
    QPointer<PdfPageImages> m_images;
    bool m_current = false;
};

// One entry: a checkable button holding the frame, with the page number under it.
class PdfThumbnailEntry : public QAbstractButton {
public:
    PdfThumbnailEntry(int page, QSizeF pointSize, PdfPageImages *images, QWidget *parent)
        : QAbstractButton(parent), m_page(page)
    {
        setObjectName(QStringLiteral("pdf-thumbnail-%1").arg(page));
        setAccessibleName(QStringLiteral("Page %1").arg(page));
        setToolTip(accessibleName());
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        m_frame = new PdfThumbnailFrame(page, pointSize, images, this);
        // Four pixels are left on each side of the frame and a strip for the number below it.
        // entryGeometry() repeats these sums, so a change here must be made there too.
        setFixedSize(m_frame->width() + 8, m_frame->height() + kPdfThumbnailNumberHeight);
        m_frame->move(4, 0);
        // toggled fires only when the checked state really changes, so marking an entry that is
        // already marked causes no repaint of its frame.
        connect(this, &QAbstractButton::toggled, this,
                [this](bool on) { m_frame->setCurrent(on); });
    }
    PdfThumbnailFrame *frame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QFont font = design::font(design::TextRole::labelSmall);
        painter.setFont(font);
        painter.setPen(isChecked() ? QColor::fromRgba(kPdfSidebarAccent)
                                   : design::color(design::Role::muted));
        painter.drawText(QRect(0, m_frame->height(), width(), kPdfThumbnailNumberHeight),
                         Qt::AlignCenter, QString::number(m_page));
        if (hasFocus()) {
            painter.setPen(QPen(design::color(design::Role::text), 1, Qt::DotLine));
            // A one pixel outline is drawn one pixel past the rectangle's right and bottom edges,
            // so the rectangle is shrunk to keep the focus line inside the widget.
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
        }
    }
    // Space and Return press it, as the platform's buttons do.
    void keyPressEvent(QKeyEvent *event) override
    {
        // The base class takes care of Space. click() emits clicked, and because nextCheckState()
        // is empty it leaves the check mark alone.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    // The check mark follows the current page only, never a click.
    void nextCheckState() override {}

private:
    int m_page;
    PdfThumbnailFrame *m_frame;
};

} // namespace

PdfThumbnailList::PdfThumbnailList(PdfThumbnailInputs inputs, PdfPageImages *images,
                                   QWidget *parent)
    : QScrollArea(parent), m_inputs(std::move(inputs)), m_images(images)
{
    setObjectName(QStringLiteral("pdf-thumbnails"));
    setAccessibleName(QStringLiteral("Thumbnails"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // relayout() sizes the content itself; a resizable content widget would be stretched to the
    // viewport instead.
    setWidgetResizable(false);
    m_content = new QWidget;
    setWidget(m_content);
    // One slot for each page, null until its widget is built. The size of this vector serves as
    // the page count from here on.
    m_entries.assign(std::size_t(m_inputs.pageSizes.size()), nullptr);
    // The animation writes the scroll bar's value, so its steps also emit valueChanged and entries
    // are built along the way.
    m_scroll = new QPropertyAnimation(verticalScrollBar(), "value", this);
    m_scroll->setDuration(150);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildInView(); });
    // Page numbers start at 1 and slots at 0. An entry not yet built needs no update, since it
    // looks up its image when it first paints. The cast holds because buildInView() stores nothing
    // but PdfThumbnailEntry in the slots.
    if (images)
        connect(images, &PdfPageImages::rendered, this, [this](int page) {
            if (page >= 1 && std::size_t(page) <= m_entries.size() && m_entries[page - 1])
                static_cast<PdfThumbnailEntry *>(m_entries[page - 1])->frame()->update();
        });
    // Comes last because it needs the content widget and the sized slots.
    relayout();
}

// Stacks the pages from top to bottom and records where each one starts. With two pages whose
// frames are 104 high, the tops are 12 and 12 + 104 + 20 + 12 = 148, and the content ends at 284.
void PdfThumbnailList::relayout()
{
    m_tops.resize(m_entries.size());
    int y = kPdfThumbnailSpacing;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        m_tops[i] = y;
        y += pdfThumbnailFrameHeight(m_inputs.pageSizes[qsizetype(i)]) + kPdfThumbnailNumberHeight +
             kPdfThumbnailSpacing;
    }
    // The tops are complete before this resize, because it can move the scroll bar and so run
    // buildInView() at once. An entry is 12 pixels wider than the thumbnail, so the minimum of 16
    // leaves two on each side.
    m_content->resize(std::max(viewport()->width(), kPdfThumbnailWidth + 16), y);
    // Entries are centred, so a new content width shifts the ones already built; later ones are
    // placed when they are created.
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i])
            m_entries[i]->move(entryGeometry(int(i) + 1).topLeft());
    buildInView();
}

// Computes the place from the recorded tops, so it works for pages whose widget does not exist
// yet. A page out of range gives a null rectangle, which reveal() takes as nothing to do.
QRect PdfThumbnailList::entryGeometry(int page) const
{
    if (page < 1 || std::size_t(page) > m_tops.size())
        return {};
    const int width = kPdfThumbnailWidth + 2 * kPdfThumbnailBorder + 8;
    const int height =
        pdfThumbnailFrameHeight(m_inputs.pageSizes[page - 1]) + kPdfThumbnailNumberHeight;
    return {std::max(0, (m_content->width() - width) / 2), m_tops[std::size_t(page) - 1], width,
            height};
}

int PdfThumbnailList::builtCount() const
{
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(),
                             [](QWidget *entry) { return entry != nullptr; }));
}

// Creates the missing entries from one viewport above to one below the visible part, then passes
// on the pages whose images are wanted. Built entries are kept, so a second call over the same
// stretch creates nothing.
void PdfThumbnailList::buildInView()
{
    if (m_entries.empty())
        return;
    const int top = verticalScrollBar()->value() - viewport()->height();
    const int bottom = verticalScrollBar()->value() + 2 * viewport()->height();
    const std::optional<int> current = m_inputs.currentPage ? m_inputs.currentPage() : std::nullopt;
    // Finds the first top beyond the window's start and steps back one, to catch an entry that
    // straddles the edge. With tops 12, 148, 284, 420 and a start of 400, the search lands on 420
    // and the step back gives 284, whose entry reaches to 408. At the start of the list the step
    // back would give -1, hence the floor of 0.
    auto first = std::upper_bound(m_tops.cbegin(), m_tops.cend(), top);
    std::size_t index = std::size_t(std::max<std::ptrdiff_t>(0, first - m_tops.cbegin() - 1));
    QVector<std::pair<int, QSize>> wanted;
    for (; index < m_entries.size() && m_tops[index] < bottom; ++index) {
        const int page = int(index) + 1;
        if (!m_entries[index]) {
            auto *entry = new PdfThumbnailEntry(page, m_inputs.pageSizes[qsizetype(index)],
                                                m_images, m_content);
            // currentPageChanged() reaches only built entries, so a new one has to pick up its
            // mark here. With no current page the comparison is false.
            entry->setChecked(current == page);
            entry->move(entryGeometry(page).topLeft());
            connect(entry, &QAbstractButton::clicked, this, [this, page] {
                if (m_inputs.onTap)
                    m_inputs.onTap(page);
            });
            // A child added to a parent that is already visible stays hidden until it is shown.
            entry->show();
            m_entries[index] = entry;
        }
        // Images are requested for a narrower band than widgets are built for. With the scroll
        // value at 1000 and a viewport 600 high, tops from 801 to 1799 qualify, while widgets are
        // built for tops below 2200.
        if (m_tops[index] + 200 > verticalScrollBar()->value() &&
            m_tops[index] < verticalScrollBar()->value() + viewport()->height() + 200)
            wanted.push_back({page, pdfThumbnailPixelSize(m_inputs.pageSizes[qsizetype(index)],
                                                          devicePixelRatioF())});
    }
    // The complete list for the present position is handed over on each call, even when it is
    // empty.
    if (m_images)
        m_images->want(wanted);
}

void PdfThumbnailList::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    relayout();
}

void PdfThumbnailList::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    // Only the first showing scrolls to the current page; on later ones the user's scroll position
    // is left as it was.
    if (m_revealed)
        return;
    m_revealed = true;
    // After the first frame, when the viewport has its size.
    QTimer::singleShot(0, this, [this] { reveal(false); });
}

void PdfThumbnailList::currentPageChanged()
{
    const std::optional<int> current = m_inputs.currentPage ? m_inputs.currentPage() : std::nullopt;
    // Goes over all built entries rather than just the new one, which also clears the mark on the
    // previous page.
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i])
            static_cast<PdfThumbnailEntry *>(m_entries[i])->setChecked(current == int(i) + 1);
    reveal(true);
}

// Scrolls by the least amount that brings the current entry into view with a small gap. At value
// 500 and height 300, an entry from 900 to 1023 gives 1023 - 300 + 12 = 735, and one starting at
// 284 gives 272. An entry that already fits leaves the value untouched.
void PdfThumbnailList::reveal(bool animated)
{
    const std::optional<int> current = m_inputs.currentPage ? m_inputs.currentPage() : std::nullopt;
    const QRect entry = current ? entryGeometry(*current) : QRect();
    if (entry.isNull())
        return;
    const int value = verticalScrollBar()->value();
    const int height = viewport()->height();
    int target = value;
    if (entry.top() < value)
        target = entry.top() - kPdfThumbnailSpacing;
    else if (entry.bottom() > value + height)
        target = entry.bottom() - height + kPdfThumbnailSpacing;
    // Near either end the gap does not fit: the first entry, with its top at 12, gives 0.
    target = std::clamp(target, 0, verticalScrollBar()->maximum());
    if (target == value)
        return;
    // A running animation would go on writing its own values over the new target.
    m_scroll->stop();
    if (!animated || design::MotionSettings::instance().reducedMotion()) {
        verticalScrollBar()->setValue(target);
        return;
    }
    m_scroll->setStartValue(value);
    m_scroll->setEndValue(target);
    m_scroll->start();
}

namespace {

// Extra data stored with each row: its outline depth, and whether it leads to a page.
constexpr int kPdfOutlineDepthRole = Qt::UserRole + 1;
constexpr int kPdfOutlineTargetRole = Qt::UserRole + 2;

// Indented by depth, semi-bold at the top level, two lines at most with an ellipsis; bright for
// top-level rows with a destination, muted for the rest.
class PdfOutlineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const int depth = index.data(kPdfOutlineDepthRole).toInt();
        const bool target = index.data(kPdfOutlineTargetRole).toBool();
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
            painter->fillRect(option.rect, design::color(design::Role::iconButtonHover));
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(design::color(design::Role::accent), 1));
            painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        }
        // The font and text rectangle must match those used for eliding and in sizeHint(), or the
        // text would break at other places than measured.
        painter->setFont(fontFor(depth));
        painter->setPen(depth == 0 && target ? design::color(design::Role::text)
                                             : design::color(design::Role::muted));
        const QRect text = textRect(option.rect, depth);
        const QString elided = twoLines(index.data().toString(), fontFor(depth), text.width());
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, elided);
    }
    // Measures the wrapped title and limits it to one or two lines. With a line spacing of 16, a
    // title 48 high counts as three lines, is cut to two and gives 2 * 16 + 12 = 44. The width is
    // held at 40 or more for the measurement, so deep indents in a narrow list still give a usable
    // height.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int depth = index.data(kPdfOutlineDepthRole).toInt();
        const QFontMetrics metrics(fontFor(depth));
        const int width = textRect(option.rect, depth).width();
        const QRect bound = metrics.boundingRect(QRect(0, 0, std::max(40, width), 1000),
                                                 Qt::TextWordWrap, index.data().toString());
        const int lines = std::min(2, std::max(1, bound.height() / metrics.lineSpacing()));
        return {option.rect.width(), lines * metrics.lineSpacing() + 2 * kPdfOutlineRowPadding};
    }

private:
    static QFont fontFor(int depth)
    {
        QFont font = design::font(design::TextRole::bodySmall);
        font.setWeight(depth == 0 ? QFont::DemiBold : QFont::Normal);
        return font;
    }
    static QRect textRect(const QRect &row, int depth)
    {
        // Depth 2 starts the text at 8 + 2 * 14 = 36. From depth 8 on it stays at 120, so deep
        // outlines keep room for their titles.
        return row.adjusted(8 + std::min(depth, 8) * kPdfOutlineIndent, kPdfOutlineRowPadding, -8,
                            -kPdfOutlineRowPadding);
    }
    // The title wrapped at `width`, cut after the second line with an ellipsis.
    static QString twoLines(const QString &title, const QFont &font, int width)
    {
        QTextLayout layout(title, font);
        layout.beginLayout();
        QString result;
        for (int line = 0; line < 2; ++line) {
            QTextLine text = layout.createLine();
            if (!text.isValid())
                break;
            text.setLineWidth(std::max(1, width));
            const QString part = title.mid(text.textStart(), text.textLength());
            // If text remains after the second line, everything from that line's start is elided
            // as one line. For a title of 50 characters with 20 on the first line and 18 on the
            // second, characters 20 to the end are shortened to the width.
            if (line == 1 && text.textStart() + text.textLength() < title.size())
                result += QFontMetrics(font).elidedText(title.mid(text.textStart()), Qt::ElideRight,
                                                        width);
            else
                result += part;
        }
        layout.endLayout();
        return result;
    }
};

} // namespace

QListView *createPdfOutlineList(PdfOutlineInputs inputs, QWidget *parent)
{
    auto *list = new QListView(parent);
    list->setObjectName(QStringLiteral("pdf-outline"));
    list->setAccessibleName(QStringLiteral("Outline"));
    list->setFrameShape(QFrame::NoFrame);
    // Rows are one or two lines high, so the view has to ask for each row's size.
    list->setUniformItemSizes(false);
    list->setWordWrap(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The view does not take ownership of its delegate or model, so both get the list as parent
    // and go away with it.
    list->setItemDelegate(new PdfOutlineDelegate(list));
    auto *model = new QStandardItemModel(list);
    // Shared ownership lets the activation handler use the entries after this function has
    // returned. The loop adds one item for each entry in the same order, which is what makes a
    // model row a valid index here.
    auto rows = std::make_shared<std::vector<PdfOutlineEntry>>(std::move(inputs.rows));
    for (const PdfOutlineEntry &row : *rows) {
        const QString title = row.title.trimmed();
        auto *item = new QStandardItem(title.isEmpty() ? QStringLiteral("Untitled") : title);
        item->setData(row.depth, kPdfOutlineDepthRole);
        item->setData(row.page > 0, kPdfOutlineTargetRole);
        item->setEditable(false);
        // Without flags the row is disabled, so it can be neither selected nor reached by
        // keyboard.
        if (row.page <= 0)
            item->setFlags(Qt::NoItemFlags);
        model->appendRow(item);
    }
    list->setModel(model);
    const auto onTap = std::move(inputs.onTap);
    QObject::connect(list, &QAbstractItemView::activated, list,
                     [rows, onTap](const QModelIndex &index) {
                         const std::size_t row = std::size_t(index.row());
                         // The click handler emits activated itself, so the destination is checked
                         // again here. An invalid index has row -1, which turns into a huge
                         // unsigned number and fails the bound check.
                         if (row < rows->size() && (*rows)[row].page > 0 && onTap)
                             onTap((*rows)[row]);
                     });
    // A click selects and activates at once, as a tap does.
    QObject::connect(list, &QAbstractItemView::clicked, list,
                     [list](const QModelIndex &index) { emit list->activated(index); });
    return list;
}

} // namespace orvo
