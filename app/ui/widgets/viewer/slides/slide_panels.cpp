/*
 * Draws slide thumbnails in the background, shows them in a scrolling column, and lays out the
 * speaker notes in a strip. The column builds row widgets around the visible range and hands the
 * image store a list of the slides it wants. The store draws them on a worker, caches the pictures
 * and emits a signal, upon which the matching row repaints and looks its picture up in the cache.
 * Choosing a row only reports its index through the callback; the mark moves when setCurrent() is
 * called. The notes strip likewise takes its open state from the inputs it is given.
 */
#include "ui/widgets/viewer/slides/slide_panels.h"

#include "platform/worker_pool.h"
#include "ui/design/motion_settings.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/viewer/slides/slide_canvas.h"
#include "ui/widgets/viewer/slides/slide_metrics.h"
#include "ui/widgets/viewer/viewer_toolbar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace sm = slide_metrics;

int slideThumbHeight(double slideWidth, double slideHeight)
{
    // Written as a negation so that a NaN width takes this branch too.
    if (!(slideWidth > 0))
        return sm::kThumbMinHeight;
    const double height = slideHeight * sm::kThumbWidth / slideWidth;
    // An infinite or NaN height is caught here, since a NaN would pass through the clamp and has
    // no meaningful integer value.
    if (!std::isfinite(height))
        return sm::kThumbMaxHeight;
    // A 960 × 540 slide gives 540 × 160 / 960 = 90 px; a 100 × 1000 slide gives 1600 px and is
    // held at 320.
    return int(
        std::lround(std::clamp(height, double(sm::kThumbMinHeight), double(sm::kThumbMaxHeight))));
}

int slideThumbRowHeight(double slideWidth, double slideHeight)
{
    return slideThumbHeight(slideWidth, slideHeight) + sm::kThumbRowExtra;
}

double slideThumbScale(double slideWidth, double slideHeight)
{
    if (!(slideWidth > 0) || !(slideHeight > 0))
        return 0;
    // The smaller ratio keeps the slide inside the box when its height was clamped: a 100 × 1000
    // slide scales by min(1.6, 0.32) = 0.32 and is 32 px wide.
    return std::min(sm::kThumbWidth / slideWidth,
                    slideThumbHeight(slideWidth, slideHeight) / slideHeight);
}

// ---- pictures ----

namespace {

// One worker for all thumbnails, so that they never hold up the decoding of the stage's
// pictures on the shared pool.
QThreadPool &slideThumbnailPool()
{
    // Made on first use and not deleted, so no destructor waits for the worker when the process
    // exits.
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool; // lives as long as the process
        created->setMaxThreadCount(1);
        return created;
    }();
    return *pool;
}

// Runs on the thumbnail worker, so it paints into a QImage and uses no widget. The index must have
// been checked by the caller, because the slide list is subscripted directly.
QImage slideThumbnailPicture(const Presentation &presentation, int index,
                             const PaperPalette &palette, double ratio)
{
    const double scale = slideThumbScale(presentation.width, presentation.height);
    // Rounded up, so that a fraction of a pixel at the right or bottom edge is not cut off.
    const QSize size(int(std::ceil(presentation.width * scale)),
                     int(std::ceil(presentation.height * scale)));
    // An empty slide size has scale 0 and ends here with a null image.
    if (size.isEmpty())
        return {};
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    // With the pixel ratio set, the painter works in logical px: at ratio 2 a 160 × 90 thumbnail
    // has 320 × 180 pixels.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    SlideDecodedImages decoded;
    const SlideCanvas canvas((*presentation.slides)[std::size_t(index)], presentation.width,
                             presentation.height, scale, {}, kSlideThumbnailDecodeLimit, palette,
                             decoded, ratio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    canvas.paint(painter);
    return image;
}

} // namespace

SlideThumbnailImages::SlideThumbnailImages(PresentationHandle presentation, QObject *parent)
    : QObject(parent), m_presentation(std::move(presentation))
{
    m_cache.setMaxCost(capacityBytes);
}

SlideThumbnailImages::~SlideThumbnailImages() = default;

quint64 SlideThumbnailImages::keyOf(int index, PaperMode mode, int ratioPercent)
{
    // The slide index fills the upper 32 bits, the dark flag bit 31 and the ratio in percent the
    // lower 31. Slide 3 in dark mode at ratio 1.5 is (3 << 32) | (1 << 31) | 150.
    return (quint64(quint32(index)) << 32) | (quint64(mode == PaperMode::dark) << 31) |
           quint64(quint32(ratioPercent) & 0x7FFFFFFF);
}

std::optional<QImage> SlideThumbnailImages::image(int index, const PaperPalette &palette,
                                                  double ratio) const
{
    // The ratio is cut to whole percent just as in want(); a different rounding would miss the
    // pictures drawn for it. The image is returned as a copy because a later insert may delete the
    // cached object.
    if (const QImage *found = m_cache.object(keyOf(index, palette.mode, int(ratio * 100))))
        return *found;
    return std::nullopt;
}

void SlideThumbnailImages::want(const std::vector<int> &indexes, const PaperPalette &palette,
                                double ratio)
{
    // Jobs already started are no longer in this queue and run to their end.
    m_queue.clear();
    const int percent = int(ratio * 100);
    for (int index : indexes) {
        const quint64 key = keyOf(index, palette.mode, percent);
        // Pictures that are cached or being drawn are not asked for again. The range test belongs
        // here because the drawing does none.
        if (index < 0 || std::size_t(index) >= m_presentation->slides->size() ||
            m_cache.contains(key) || m_inFlight.contains(key))
            continue;
        m_queue.push_back({index, palette.mode, percent});
    }
    pump();
}

void SlideThumbnailImages::pump()
{
    // Two at a time: one drawing, one waiting, so the worker never idles and a scroll that
    // changes the wish list finds little already started.
    while (m_running < 2 && !m_queue.empty()) {
        const Job job = m_queue.front();
        m_queue.pop_front();
        // Recorded before the job starts, so that a want() arriving during the drawing does not
        // queue the same picture again.
        m_inFlight.append(keyOf(job.index, job.mode, job.ratioPercent));
        ++m_running;
        home_tasks::detach(render(this, job), "drawing a slide thumbnail");
    }
}

QCoro::Task<> SlideThumbnailImages::render(QPointer<SlideThumbnailImages> self, Job job)
{
    // The worker gets its own copies of the handle and the job and does not read self, which may
    // be destroyed while the picture is being drawn.
    const PresentationHandle presentation = self->m_presentation;
    const PaperPalette &palette = PaperPalette::forMode(job.mode);
    // A named awaiter: GCC 12 destroys a temporary in a co_await operand twice.
    auto drawing =
        onPool(slideThumbnailPool(), std::function<QImage()>([presentation, job, &palette] {
                   return slideThumbnailPicture(*presentation, job.index, palette,
                                                job.ratioPercent / 100.0);
               }));
    QImage picture = co_await drawing;
    // The QPointer is null if the store was deleted during the drawing; the picture is then
    // dropped and no member is touched.
    if (!self)
        co_return;
    const quint64 key = keyOf(job.index, job.mode, job.ratioPercent);
    self->m_inFlight.removeOne(key);
    --self->m_running;
    // A null picture has no bytes and is entered at cost 1. Caching it also keeps a slide that
    // yields no picture from being drawn again on each scroll.
    const qsizetype cost = std::max<qsizetype>(1, picture.sizeInBytes());
    // The cache owns the image and deletes the least recently used ones beyond its capacity. The
    // insert comes before the signal, so that a row repainting on it finds the picture.
    self->m_cache.insert(key, new QImage(std::move(picture)), cost);
    emit self->rendered(job.index);
    // The finished job has freed its place, so the next one in the queue can start.
    self->pump();
}

// ---- thumbnail rows ----

namespace {

// The picture, centred in the thumbnail box, with its frame over the edge.
class SlideThumbFrame : public QWidget {
public:
    SlideThumbFrame(const SlideThumbnails &list, int index, QWidget *parent)
        : QWidget(parent), m_list(list), m_index(index)
    {
        setObjectName(QStringLiteral("slide-thumb-frame"));
        // Clicks fall through to the row, which is the actual button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setCurrent(bool current)
    {
        m_current = current;
        update();
    }
    bool current() const { return m_current; }
    int frameWidth() const { return m_current ? 2 : 1; }
    std::uint32_t frameColor() const
    {
        return m_current ? sm::kThumbCurrentFrame : sm::kThumbFrame;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The margin of 2 px leaves room for the widest frame, that of the current slide.
        const QRectF picture = rect().adjusted(2, 2, -2, -2);
        // The page colour is what shows until the picture has been drawn.
        painter.fillRect(picture, QColor::fromRgba(m_list.paperPalette().page));
        if (m_list.images())
            if (const std::optional<QImage> image =
                    m_list.images()->image(m_index, m_list.paperPalette(), devicePixelRatioF()))
                painter.drawImage(picture.topLeft(), *image);
        const int width = frameWidth();
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(frameColor()));
        // The path's default odd-even fill leaves the inner rectangle unpainted, so only the ring
        // between the two covers anything.
        QPainterPath ring;
        ring.addRect(picture.adjusted(-width, -width, width, width));
        ring.addRect(picture);
        painter.drawPath(ring);
    }

private:
    // The list is an ancestor of this widget, which keeps the reference valid for as long as the
    // frame can paint.
    const SlideThumbnails &m_list;
    int m_index;
    bool m_current = false;
};

class SlideThumbRow : public QAbstractButton {
public:
    SlideThumbRow(const SlideThumbnails &list, int index, QSizeF picture, bool hidden,
                  QWidget *parent)
        : QAbstractButton(parent), m_index(index), m_hidden(hidden)
    {
        setObjectName(QStringLiteral("slide-thumb-%1").arg(index));
        setAccessibleName(QStringLiteral("Slide %1").arg(index + 1));
        if (hidden)
            setAccessibleDescription(QStringLiteral("Hidden"));
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        m_frame = new SlideThumbFrame(list, index, this);
        // The 4 px are the frame's margin of 2 px on each side: a picture of 160 × 90 gets a
        // widget of 164 × 94.
        m_frame->resize(int(std::ceil(picture.width())) + 4, int(std::ceil(picture.height())) + 4);
        // The frame follows the check mark through this signal, so setChecked() is enough to
        // recolour it.
        connect(this, &QAbstractButton::toggled, this,
                [this](bool on) { m_frame->setCurrent(on); });
    }
    SlideThumbFrame *frame() const { return m_frame; }
    void place(int width, int boxHeight)
    {
        // Kept for paintEvent(), which puts the label under the box. It has to be set again
        // whenever the row is laid out.
        m_boxHeight = boxHeight;
        m_frame->move((width - m_frame->width()) / 2,
                      sm::kThumbTopGap + (boxHeight - m_frame->height()) / 2);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Fixed pixel sizes: the column's geometry does not follow the system text size.
        QFont font = this->font();
        font.setPixelSize(11);
        painter.setFont(font);
        painter.setPen(
            QColor::fromRgba(isChecked() ? sm::kThumbCurrentFrame : sm::kNotesHeaderText));
        // A 90 px thumbnail has a box of 94 px, so the label starts at 8 + 94 + 4 = 106 and ends
        // at 120 in a row of 124 px.
        const QRect label(0, sm::kThumbTopGap + m_boxHeight + sm::kThumbLabelGap, width(),
                          sm::kThumbLabelHeight);
        QString text = QString::number(m_index + 1);
        if (m_hidden)
            text += QStringLiteral("  Hidden");
        painter.drawText(label, Qt::AlignCenter, text);
        if (hasFocus()) {
            painter.setPen(QPen(QColor::fromRgba(sm::kNotesText), 1, Qt::DotLine));
            // A 1 px pen draws one pixel beyond the rectangle's right and bottom edges, hence 3
            // there against 2 at the left and top.
            painter.drawRect(rect().adjusted(2, 2, -3, -3));
        }
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
            event->key() == Qt::Key_Space) {
            // Goes through the clicked signal like the mouse does, so both reach the same
            // callback.
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void keyReleaseEvent(QKeyEvent *event) override
    {
        // Space chooses on press above; the button's own release would click a second time.
        if (event->key() == Qt::Key_Space) {
            event->accept();
            return;
        }
        QAbstractButton::keyReleaseEvent(event);
    }
    // The check mark follows the current slide only.
    void nextCheckState() override {}

private:
    int m_index;
    bool m_hidden;
    int m_boxHeight = 0;
    SlideThumbFrame *m_frame;
};

} // namespace

SlideThumbnails::SlideThumbnails(PresentationHandle presentation, SlideThumbnailImages *images,
                                 int current, std::function<void(int index)> onSelect,
                                 const PaperPalette &palette, QWidget *parent)
    : QScrollArea(parent), m_presentation(std::move(presentation)), m_images(images),
      m_current(current), m_onSelect(std::move(onSelect)), m_palette(&palette),
      m_rowHeight(slideThumbRowHeight(m_presentation->width, m_presentation->height))
{
    setObjectName(QStringLiteral("slide-thumbnails"));
    setAccessibleName(QStringLiteral("Slides"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content is sized by hand in relayout(), because only some of the rows exist and could
    // not give it its full height.
    setWidgetResizable(false);
    m_content = new QWidget;
    setWidget(m_content);
    // One slot per slide, null until buildInView() makes the row. The count stays fixed, so a
    // slot's index is the slide's index.
    m_rows.assign(m_presentation->slides->size(), nullptr);
    m_scroll = new QPropertyAnimation(verticalScrollBar(), "value", this);
    m_scroll->setDuration(sm::kThumbRevealMillis);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    // Runs on each step of an animated scroll too, so rows and the wish list keep up with the
    // moving column.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildInView(); });
    if (images)
        connect(images, &SlideThumbnailImages::rendered, this, [this](int index) {
            // The row may have been removed since its picture was asked for.
            if (index >= 0 && std::size_t(index) < m_rows.size() && m_rows[std::size_t(index)])
                static_cast<SlideThumbRow *>(m_rows[std::size_t(index)])->frame()->update();
        });
    relayout();
}

int SlideThumbnails::builtCount() const
{
    return int(std::count_if(m_rows.cbegin(), m_rows.cend(),
                             [](QAbstractButton *row) { return row != nullptr; }));
}

std::optional<int> SlideThumbnails::animationTarget() const
{
    if (m_scroll->state() != QAbstractAnimation::Running)
        return std::nullopt;
    return m_scroll->endValue().toInt();
}

void SlideThumbnails::relayout()
{
    // The height counts the slides without a row as well, so the scroll range covers them and row
    // i can sit at i × row height.
    m_content->resize(viewport()->width(), m_rowHeight * int(m_rows.size()));
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i]) {
            m_rows[i]->setGeometry(0, int(i) * m_rowHeight, m_content->width(), m_rowHeight);
            static_cast<SlideThumbRow *>(m_rows[i])->place(m_content->width(),
                                                           m_rowHeight - sm::kThumbRowExtra + 4);
        }
    buildInView();
}

void SlideThumbnails::buildInView()
{
    if (m_rows.empty())
        return;
    const int value = verticalScrollBar()->value();
    // A viewport without height counts as 1 px, so that the row at the scroll position is still
    // built.
    const int height = std::max(1, viewport()->height());
    // A screen's worth of rows above and below stays built, so that small scrolls build nothing.
    const int first = std::max(0, (value - height) / m_rowHeight);
    // With rows of 124 px, a viewport of 600 px and a scroll value of 1240, the rows built are 640
    // / 124 = 5 to 2440 / 124 = 19, while 10 to 14 are in view.
    const int last = std::min(int(m_rows.size()) - 1, (value + 2 * height) / m_rowHeight);
    const double scale = slideThumbScale(m_presentation->width, m_presentation->height);
    const QSizeF picture(m_presentation->width * scale, m_presentation->height * scale);
    for (int i = 0; i < int(m_rows.size()); ++i) {
        QAbstractButton *&row = m_rows[std::size_t(i)];
        const bool wanted = i >= first && i <= last;
        // A row with the keyboard focus stays even outside the range, as deleting it would lose
        // the focus. A later pass removes it once the focus has moved on.
        if (!wanted && row && !row->hasFocus()) {
            delete row;
            row = nullptr;
        } else if (wanted && !row) {
            auto *created = new SlideThumbRow(
                *this, i, picture, (*m_presentation->slides)[std::size_t(i)]->hidden, m_content);
            created->setGeometry(0, i * m_rowHeight, m_content->width(), m_rowHeight);
            created->place(m_content->width(), m_rowHeight - sm::kThumbRowExtra + 4);
            // Emits toggled but not clicked, so the frame takes its colour without the slide being
            // chosen again.
            created->setChecked(i == m_current);
            connect(created, &QAbstractButton::clicked, this, [this, i] {
                if (m_onSelect)
                    m_onSelect(i);
            });
            // A child added to a parent that is already visible stays hidden until it is shown.
            created->show();
            row = created;
        }
    }
    // The store is not owned here and may be absent or already deleted; the rows then keep the
    // plain page colour.
    if (!m_images)
        return;
    // The rows in view first, then the ones just above and below.
    std::vector<int> wanted;
    const int shownFirst = value / m_rowHeight;
    const int shownLast = std::min(int(m_rows.size()) - 1, (value + height) / m_rowHeight);
    for (int i = shownFirst; i <= shownLast; ++i)
        wanted.push_back(i);
    // In the example above the list reads 10 to 14, then 5 to 9 and 15 to 19.
    for (int i = first; i <= last; ++i)
        if (i < shownFirst || i > shownLast)
            wanted.push_back(i);
    // Sent on each pass even if no row changed, since it replaces the queue and so drops slides
    // that have been scrolled past.
    m_images->want(wanted, *m_palette, devicePixelRatioF());
}

void SlideThumbnails::setCurrent(int index)
{
    // A repeated call with the same index must not scroll back a column that the user has moved.
    if (index == m_current)
        return;
    m_current = index;
    // Rows not built yet get their mark from m_current in buildInView().
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i])
            m_rows[i]->setChecked(int(i) == index);
    scheduleReveal();
}

void SlideThumbnails::setPaperPalette(const PaperPalette &palette)
{
    // Only the palette's address is compared and kept, so the palette must live on while the list
    // uses it.
    if (&palette == m_palette)
        return;
    m_palette = &palette;
    for (QAbstractButton *row : m_rows)
        if (row)
            static_cast<SlideThumbRow *>(row)->frame()->update();
    // Asks for pictures in the new mode; those of the other mode have keys of their own and may
    // still be cached.
    buildInView();
}

void SlideThumbnails::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // The content does not resize by itself, so its width and that of its rows are adjusted here.
    relayout();
}

void SlideThumbnails::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    // Once a reveal has gone through, showing the list again keeps its scroll position.
    if (!m_revealed)
        scheduleReveal();
}

void SlideThumbnails::scheduleReveal()
{
    // After the frame, when the viewport has its size.
    QTimer::singleShot(0, this, [this] { reveal(); });
}

void SlideThumbnails::reveal()
{
    QScrollBar *bar = verticalScrollBar();
    // Returning before m_revealed is set lets the next showing try again.
    if (!isVisible() || viewport()->height() <= 0 || m_current < 0 ||
        std::size_t(m_current) >= m_rows.size())
        return;
    const int top = m_current * m_rowHeight;
    // During an animation the row is judged by where the column will stop, not by the position it
    // is passing.
    const int value = m_scroll->state() == QAbstractAnimation::Running
                          ? m_scroll->endValue().toInt()
                          : bar->value();
    const int height = viewport()->height();
    const bool first = !m_revealed;
    m_revealed = true;
    if (top >= value && top + m_rowHeight <= value + height)
        return;
    // Centres the row: row 20 of 124 px in a viewport of 600 px gives 2480 - 238 = 2242, held
    // within the scroll bar's range.
    const int target = std::clamp(top - (height - m_rowHeight) / 2, 0, bar->maximum());
    m_scroll->stop();
    // An animated scroll builds and deletes rows all along its way, so distances of more than one
    // viewport are jumped.
    if (first || std::abs(target - bar->value()) > height ||
        design::MotionSettings::instance().reducedMotion()) {
        bar->setValue(target);
        return;
    }
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(target);
    m_scroll->start();
}

// ---- notes ----

SlideNotesStrip::SlideNotesStrip(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("slide-notes-strip"));
    // A QWidget subclass paints its style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#slide-notes-strip { background: %1; border-top: 1px solid %2; }")
                      .arg(QColor::fromRgba(sm::kNotesBackground).name(),
                           QColor::fromRgba(sm::kNotesDivider).name()));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 4, 8, 8);
    column->setSpacing(4);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(QStringLiteral("Speaker notes"), this);
    title->setObjectName(QStringLiteral("slide-notes-title"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(12);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setStyleSheet(
        QStringLiteral("color: %1;").arg(QColor::fromRgba(sm::kNotesHeaderText).name()));
    header->addWidget(title, 1);
    auto *toggle = new ViewerToolButton(QStringLiteral("Hide speaker notes"),
                                        QStringLiteral("expand_more"), 18, this);
    toggle->setObjectName(QStringLiteral("slide-notes-toggle"));
    toggle->setOnPressed([this] {
        // A copy: the toggle hands this strip new inputs while it runs.
        const std::function<void()> run = m_inputs.toggle;
        if (run)
            run();
    });
    m_toggle = toggle;
    header->addWidget(toggle);
    column->addLayout(header);
    m_area = new QScrollArea(this);
    m_area->setObjectName(QStringLiteral("slide-notes"));
    m_area->setAccessibleName(QStringLiteral("Speaker notes"));
    m_area->setFrameShape(QFrame::NoFrame);
    // The notes take the viewport's width, so the labels wrap, and whatever exceeds the maximum
    // height is scrolled.
    m_area->setWidgetResizable(true);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setMaximumHeight(sm::kNotesMaxHeight);
    m_area->setStyleSheet(QStringLiteral("background: transparent;"));
    m_notes = new QWidget;
    m_notesColumn = new QVBoxLayout(m_notes);
    m_notesColumn->setContentsMargins(0, 0, 0, 0);
    m_notesColumn->setSpacing(6);
    m_area->setWidget(m_notes);
    column->addWidget(m_area);
}

QString SlideNotesStrip::noteHtml(int note) const
{
    // The note must be a valid index; at() does not return a default for others.
    const QString &text = m_inputs.notes.at(note);
    const std::vector<WordHighlight> highlights =
        m_inputs.highlights ? m_inputs.highlights(note) : std::vector<WordHighlight>();
    QString html;
    // Escaping comes before the line breaks are replaced, otherwise the inserted break tags would
    // be escaped as well.
    const auto escaped = [](const QString &piece) {
        return piece.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    };
    if (highlights.empty())
        return escaped(text);
    // The ranges count characters of the plain text, so each piece is cut first and escaped
    // afterwards. In "a&b" the b is at 2, but at 6 once escaped.
    wordHighlightPieces(0, int(text.size()), highlights,
                        [&](int from, int to, std::optional<std::uint32_t> colour) {
                            const QString piece = escaped(text.mid(from, to - from));
                            if (!colour) {
                                html += piece;
                                return;
                            }
                            html += QStringLiteral("<span style=\"background-color:%1;color:%2\">")
                                        .arg(QColor::fromRgba(*colour).name(),
                                             QColor::fromRgba(sm::kMatchText).name()) +
                                    piece + QStringLiteral("</span>");
                        });
    return html;
}

void SlideNotesStrip::setInputs(SlideNotesInputs inputs)
{
    // Stored first, because noteHtml() below reads the notes and highlights from m_inputs.
    m_inputs = std::move(inputs);
    auto *toggle = static_cast<ViewerToolButton *>(m_toggle);
    toggle->setTooltipText(m_inputs.open ? QStringLiteral("Hide speaker notes")
                                         : QStringLiteral("Show speaker notes"));
    toggle->setIconName(m_inputs.open ? QStringLiteral("expand_more")
                                      : QStringLiteral("expand_less"));
    // Only the notes are hidden; the header stays, so the toggle can open them again.
    m_area->setVisible(m_inputs.open);
    // Labels are reused, and only the difference in number is deleted or added: going from five
    // notes to three deletes the last two.
    while (m_labels.size() > m_inputs.notes.size())
        delete m_labels.takeLast();
    while (m_labels.size() < m_inputs.notes.size()) {
        auto *label = new QLabel(m_notes);
        label->setObjectName(QStringLiteral("slide-note-%1").arg(m_labels.size()));
        label->setWordWrap(true);
        // The format is forced because noteHtml() returns escaped text even for a note that has no
        // tags in it.
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont font = label->font();
        font.setPixelSize(13);
        label->setFont(font);
        label->setStyleSheet(
            QStringLiteral("color: %1;").arg(QColor::fromRgba(sm::kNotesText).name()));
        m_notesColumn->addWidget(label);
        m_labels.append(label);
    }
    for (int i = 0; i < m_labels.size(); ++i) {
        const QString html = noteHtml(i);
        // A label whose text is unchanged is left alone, which keeps a selection the user has made
        // in it.
        if (m_labels[i]->text() != html)
            m_labels[i]->setText(html);
        // Assistive tools get the plain note, without the escapes and highlight markup.
        m_labels[i]->setAccessibleName(m_inputs.notes[i]);
    }
}

} // namespace orvo
