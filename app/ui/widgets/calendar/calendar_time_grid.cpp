/*
 * Shows a run of days as a scrolling hour grid under a strip of all-day bars, and turns pointer,
 * wheel and pinch input into opening, creating, dragging and zooming. Data enters through
 * setInputs, which compares it with the inputs held so far and runs as much as is needed of three
 * stages: layout (events to columns and rows), frame (child widget geometry) and scene (pixel
 * rectangles). Layouts, placed blocks and their painted layer are each kept for reuse, so every
 * change of a block must also invalidate its pixels. Drags of existing events run through the
 * session given in the inputs; its changes return as overlay repaints. Zoom height and scroll
 * offset belong to the caller and its controller, and the grid follows them.
 */
#include "ui/widgets/calendar/calendar_time_grid.h"

#include "services/calendar/account_calendar_controller.h"
#include "services/control_plane/calendar/calendar_events.h"
#include "ui/design/palette.h"
#include "ui/widgets/calendar/calendar_alerts.h"
#include "ui/widgets/calendar/calendar_grid_arithmetic.h"
#include "ui/widgets/calendar/calendar_time_grid_painter.h"
#include "ui/widgets/viewer/painted_items_accessible.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <deque>

namespace orvo {

namespace {

using namespace calendar_grid;

// The pointer id for the mouse when this grid carries on a drag it has no press for; moves and the
// release must use the same one.
constexpr int kMousePointer = 1;
// Pixels the pointer must travel from a press on an item before it stops being a click. The test
// is strict: a shift of (1, 1) is 1.41 and still a click, (2, 1) is 2.24 and a move.
constexpr double kGestureSlop = 2;
constexpr int kNowTickMs = 60'000;
// The scroll distance that changes the hour height by a factor of e. One notch up gives dy = -50,
// so the height grows by exp(50 / 300), about 1.18.
constexpr double kZoomWheelDivisor = 300;
// One notch of a mouse wheel (120 eighths of a degree) counts as this many pixels of scroll.
constexpr double kPixelsPerNotch = 50;
// From this many blocks on, the body keeps its painted blocks in a layer.
constexpr qsizetype kLayeredBlocks = 150;

// A task that ends at once, so that dragChangeTimes has something to return for awaiting when the
// inputs carry no callback for changed times.
QCoro::Task<> gridNothingToSave()
{
    co_return;
}

QString dayKey(Instant day)
{
    return QStringLiteral("calendar-day-") + formatCalendarDate(day);
}

// A slot is the outer element around a block, a travel part or a bar. Slots are keyed by event
// key, the named elements inside them by event id. The prefixes begin like the keys of those inner
// elements, so code that tells the two apart has to test for a slot first.
const QString kBlockSlotPrefix = QStringLiteral("calendar-block-slot-");
const QString kTravelSlotPrefix = QStringLiteral("calendar-travel-slot-");
const QString kStripSlotPrefix = QStringLiteral("calendar-strip-slot-");

bool isGridSlotKey(const QString &key)
{
    return key.startsWith(kBlockSlotPrefix) || key.startsWith(kTravelSlotPrefix) ||
           key.startsWith(kStripSlotPrefix);
}

// Only things a user can act on as an event become list items: blocks, bars and the create ghost.
// Travel parts and second-zone lines carry an event too but are read as plain text, as are day
// columns and the now line, which have none.
QAccessible::Role gridElementRole(const CalendarGridElement &element)
{
    if (!element.event)
        return QAccessible::StaticText;
    // A zone line's key also starts with the block prefix, so it has to be excluded by its longer
    // one.
    const bool block = element.key.startsWith(QStringLiteral("calendar-block-")) &&
                       !element.key.startsWith(QStringLiteral("calendar-block-zone-"));
    const bool bar = element.key.startsWith(QStringLiteral("calendar-strip-"));
    return block || bar || element.key == QStringLiteral("calendar-create-ghost")
               ? QAccessible::ListItem
               : QAccessible::StaticText;
}

// The origin shifts an element into the coordinates of the widget that reports it. The body passes
// the content's position, which is negative once scrolled: with the content at y = -300, an
// element at 480 is reported at 180.
PaintedAccessibleItem gridAccessibleItem(const CalendarGridElement &element, QPoint origin)
{
    PaintedAccessibleItem item;
    item.role = gridElementRole(element);
    item.name = element.name;
    item.text = element.toolTip;
    item.rect = element.rect.translated(origin);
    return item;
}

QString timesText(const CalendarDisplay &display, Instant start, Instant end)
{
    return formatCalendarTime(display, start) + QStringLiteral(" – ") +
           formatCalendarTime(display, end);
}

// The marks a selection or a save elsewhere changes, without placing the block again.
void markGridBlock(CalendarGridBlock &block, const CalendarTimeGridInputs &inputs)
{
    const AccountCalendarEvent &event = *block.event;
    block.saving = inputs.savingKeys.contains(block.key);
    block.selected = inputs.selectedKey == block.key;
    // Reads block.saving, so that mark is set first. A block showing only a part of its event
    // cannot be dragged, since its edges are not the event's own. With no canEdit function every
    // event counts as editable.
    block.draggable =
        block.whole && (!inputs.canEdit || inputs.canEdit(event)) && !block.saving && !event.allDay;
}

// Unlike a block, a bar has no test for showing its whole event, so one cut off at the edge of the
// days shown can still be dragged.
void markGridBar(CalendarGridBar &bar, const CalendarTimeGridInputs &inputs)
{
    bar.selected = inputs.selectedKey == bar.key;
    bar.draggable =
        (!inputs.canEdit || inputs.canEdit(*bar.event)) && !inputs.savingKeys.contains(bar.key);
}

} // namespace

// The surface with the blocks, as tall as 24 hours. It is moved up and down inside the body
// instead of being painted with an offset, so mouse positions arriving here are already in the
// coordinates of the block rectangles.
class CalendarTimeGrid::Content : public QWidget {
public:
    Content(CalendarTimeGrid *grid, QWidget *parent) : QWidget(parent), m_grid(grid)
    {
        setObjectName(QStringLiteral("calendar-body-content"));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const QRect exposed = event->rect();
        QImage &layer = m_grid->m_sceneLayer;
        if (m_grid->m_blocks.size() < kLayeredBlocks) {
            // A few blocks paint faster than a layer of the whole day is filled and copied.
            layer = QImage();
            m_grid->m_sceneLayerValid = QRegion();
            QPainter painter(this);
            m_grid->m_painter->paintBody(painter, exposed, m_grid->m_inputs, m_grid->m_blocks,
                                         m_grid->m_ghosts, m_grid->m_createGhost, m_grid->m_now,
                                         m_grid->columnWidth());
            return;
        }
        const qreal ratio = devicePixelRatioF();
        // The layer is measured in device pixels and rounded up, so a fractional ratio loses no
        // last row: 801 points at a ratio of 1.25 are 1001.25 pixels and need 1002.
        const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
        // Over the grid's opaque background the layer is opaque too and holds that background:
        // copying it is a plain copy of its pixels, where a layer with an alpha channel is
        // blended into the window pixel by pixel on every paint.
        const QColor background = design::color(design::Role::background);
        const QImage::Format format = background.alpha() == 255
                                          ? QImage::Format_RGB32
                                          : QImage::Format_ARGB32_Premultiplied;
        // A new image starts with undefined pixels, so the region counted as painted has to be
        // emptied together with it.
        if (layer.size() != pixels || layer.devicePixelRatio() != ratio ||
            layer.format() != format) {
            layer = QImage(pixels, format);
            layer.setDevicePixelRatio(ratio);
            m_grid->m_sceneLayerValid = QRegion();
        }
        // The layer fills bit by bit as parts of the day are first exposed. Only what is exposed
        // and not yet valid is painted, so scrolling back over a painted part costs just the copy.
        const QRegion missing = QRegion(exposed) - m_grid->m_sceneLayerValid;
        if (!missing.isEmpty()) {
            const QRect area = missing.boundingRect();
            QPainter scene(&layer);
            // Source mode replaces the old pixels. With normal blending a transparent fill would
            // change nothing, and blocks that have since moved would stay visible in the layer.
            scene.setCompositionMode(QPainter::CompositionMode_Source);
            scene.fillRect(area, format == QImage::Format_RGB32 ? background
                                                                 : QColor(Qt::transparent));
            // The clip stops blocks that cross the area's edge from being painted a second time
            // over valid neighbouring pixels, where antialiased or translucent parts would turn
            // darker.
            scene.setCompositionMode(QPainter::CompositionMode_SourceOver);
            scene.setClipRect(area);
            m_grid->m_painter->paintBodyScene(scene, area, m_grid->m_inputs, m_grid->m_blocks,
                                              m_grid->columnWidth());
            // Adds the bounding rectangle and not just the missing region, because all of the
            // rectangle was cleared and painted.
            m_grid->m_sceneLayerValid += area;
        }
        QPainter painter(this);
        painter.setClipRect(exposed);
        painter.drawImage(QPointF(0, 0), layer);
        // Ghosts and the now line go straight onto the widget, never into the layer, so a ghost
        // that moves or a clock tick leaves the layer's own pixels usable.
        m_grid->m_painter->paintBodyOverlay(painter, m_grid->m_inputs, m_grid->m_ghosts,
                                            m_grid->m_createGhost, m_grid->m_now,
                                            m_grid->columnWidth());
    }
    void changeEvent(QEvent *event) override
    {
        // Colours and fonts come from the palette and the style: a new one draws anew.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
            event->type() == QEvent::StyleChange) {
            m_grid->dropSceneLayer();
            // Kept scenes are finished pixels. Without this, paging back could bring up a day
            // drawn in the former colours or font.
            m_grid->m_keptScenes.clear();
        }
        QWidget::changeEvent(event);
    }
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip)
            return QWidget::event(event);
        auto *help = static_cast<QHelpEvent *>(event);
        // Blocks are painted and not widgets of their own, so the tip is looked up by position.
        // The event counts as handled even when there is no tip, after a tip still showing has
        // been hidden.
        const QString tip = m_grid->toolTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    void mousePressEvent(QMouseEvent *event) override { m_grid->contentPress(event); }
    void mouseMoveEvent(QMouseEvent *event) override { m_grid->contentMove(event); }
    void mouseReleaseEvent(QMouseEvent *event) override { m_grid->contentRelease(event); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { m_grid->contentDoubleClick(event); }

private:
    CalendarTimeGrid *m_grid;
};

// The body's viewport: clips the content, which moves by the scroll offset. Assistive technology
// reads the painted columns, blocks and lines in view as its children.
class CalendarTimeGrid::Body : public QWidget, public PaintedItemsSource {
public:
    Body(CalendarTimeGrid *grid) : QWidget(grid), m_grid(grid)
    {
        setObjectName(QStringLiteral("calendar-body"));
        setAttribute(Qt::WA_AcceptTouchEvents, false);
        installPaintedItemsAccessibility();
    }
    QWidget *accessibleViewport() override { return this; }
    // Turns the flat list of bodyElements into day columns with children and leans on the order of
    // that list. Columns come first, so the index is complete before a block looks up its column,
    // and a zone line directly follows its block, so the last sibling is the one it belongs to.
    std::vector<PaintedAccessibleItem> accessibleItems() const override
    {
        std::vector<PaintedAccessibleItem> columns;
        QHash<QString, size_t> columnIndex;
        const QPoint origin = m_grid->m_content->pos();
        for (const CalendarGridElement &element : m_grid->bodyElements()) {
            // The now line has no event either, but it names a column and so is not mistaken for
            // one.
            if (element.column.isEmpty() && element.parentKey.isEmpty() &&
                !element.event) { // a day column
                columnIndex.insert(element.key, columns.size());
                columns.push_back(gridAccessibleItem(element, origin));
                columns.back().role = QAccessible::Grouping;
                continue;
            }
            const auto column = columnIndex.constFind(element.column);
            // Slots are left out because they have no name and would repeat the rectangle of the
            // element inside them.
            if (isGridSlotKey(element.key) || column == columnIndex.cend())
                continue;
            std::vector<PaintedAccessibleItem> &siblings = columns[*column].children;
            // A block's second-zone line is read inside the block it follows.
            if (element.key.startsWith(QStringLiteral("calendar-block-zone-")) && !siblings.empty())
                siblings.back().children.push_back(gridAccessibleItem(element, origin));
            else
                siblings.push_back(gridAccessibleItem(element, origin));
        }
        return columns;
    }

protected:
    void wheelEvent(QWheelEvent *event) override { m_grid->wheelOnBody(event); }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::NativeGesture) {
            auto *gesture = static_cast<QNativeGestureEvent *>(event);
            // Measured in the body and not in the content: zoomBy adds the scroll offset itself.
            const double y = m_grid->m_body->mapFromGlobal(gesture->globalPosition()).y();
            switch (gesture->gestureType()) {
            case Qt::BeginNativeGesture:
                // Each zoom step is applied to the height the pinch started from, not to the
                // current one, which already contains the earlier steps. From a base of 40, two
                // steps of 0.1 give a scale of 1.21 and a target of 48.4.
                m_grid->m_pinchBase = m_grid->m_inputs.hourHeight;
                m_pinchScale = 1;
                return true;
            case Qt::ZoomNativeGesture:
                m_pinchScale *= 1 + gesture->value();
                // Without a begin gesture there is no base height, and the step changes nothing.
                if (m_grid->m_pinchBase && m_pinchScale != 1)
                    m_grid->zoomBy(*m_grid->m_pinchBase * m_pinchScale, y);
                return true;
            case Qt::EndNativeGesture:
                m_grid->m_pinchBase.reset();
                return true;
            default:
                break;
            }
        }
        return QWidget::event(event);
    }

private:
    CalendarTimeGrid *m_grid;
    double m_pinchScale = 1;
};

// The strip's painted bars for assistive technology, beside the strip's real controls.
class CalendarTimeGrid::StripItems : public QWidget, public PaintedItemsSource {
public:
    StripItems(CalendarTimeGrid *grid, QWidget *parent) : QWidget(parent), m_grid(grid)
    {
        setObjectName(QStringLiteral("calendar-strip-bars"));
        setAccessibleName(QStringLiteral("all-day"));
        // This widget covers the whole strip, so it has to let the mouse through for presses to
        // reach the strip below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        installPaintedItemsAccessibility();
    }
    QWidget *accessibleViewport() override { return this; }
    std::vector<PaintedAccessibleItem> accessibleItems() const override
    {
        std::vector<PaintedAccessibleItem> items;
        for (const CalendarGridElement &element : m_grid->stripElements()) {
            if (!isGridSlotKey(element.key))
                items.push_back(gridAccessibleItem(element, QPoint()));
        }
        return items;
    }

private:
    CalendarTimeGrid *m_grid;
};

// The strip scrolls by an offset of its own and not by moving a child. Painting subtracts the
// offset, and each hit test has to add it to the pointer position before comparing with bar
// rectangles.
class CalendarTimeGrid::Strip : public QWidget {
public:
    Strip(CalendarTimeGrid *grid) : QWidget(grid), m_grid(grid)
    {
        setObjectName(QStringLiteral("calendar-strip"));
        setAccessibleName(QStringLiteral("all-day"));
    }
    double scroll = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setClipRect(rect());
        painter.translate(0, -scroll);
        // The area handed to the painter starts at the scroll offset, because after the
        // translation that is what the widget shows.
        m_grid->m_painter->paintStrip(painter, QRectF(0, scroll, width(), height()),
                                      m_grid->m_stripBars, m_grid->columnWidth(),
                                      int(m_grid->m_inputs.days.size()));
    }
    void mousePressEvent(QMouseEvent *event) override { m_grid->stripPress(event); }
    void mouseMoveEvent(QMouseEvent *event) override { m_grid->contentMove(event); }
    void mouseReleaseEvent(QMouseEvent *event) override { m_grid->contentRelease(event); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { m_grid->stripDoubleClick(event); }
    void wheelEvent(QWheelEvent *event) override
    {
        const double content = m_contentHeight();
        // Ignoring the event passes it to the parent widget. That happens when every row fits and
        // for purely horizontal wheel movement, and it also ensures that the upper bound of the
        // clamp below is positive.
        if (content <= height() || event->angleDelta().y() == 0) {
            event->ignore();
            return;
        }
        // One wheel notch moves the strip by one row. Turning the wheel up gives a positive delta
        // and reduces the offset.
        scroll = std::clamp(scroll - event->angleDelta().y() / 120.0 * kBarPitch, 0.0,
                            content - height());
        update();
    }

private:
    double m_contentHeight() const
    {
        return stripMetrics(m_grid->m_bars, int(m_grid->m_inputs.days.size()),
                            m_grid->m_stripExpanded, m_grid->height())
            .contentHeight;
    }
    CalendarTimeGrid *m_grid;
};

CalendarTimeGrid::CalendarTimeGrid(Clock &clock, QWidget *parent)
    : QWidget(parent), m_clock(clock), m_painter(std::make_unique<CalendarTimeGridPainter>())
{
    setObjectName(QStringLiteral("calendar-grid"));
    m_now = m_clock.nowLocal();
    m_strip = new Strip(this);
    m_stripItems = new StripItems(this, m_strip);
    m_body = new Body(this);
    m_content = new Content(this, m_body);
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setObjectName(QStringLiteral("calendar-body-scroll"));
    m_scrollBar->setAccessibleName(QStringLiteral("Hours"));
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        // The bar holds whole pixels and the controller a fraction. Comparing the integer part
        // keeps an offset of 120.4 from being replaced by 120 when the bar reports 120.
        if (m_inputs.verticalController && int(m_inputs.verticalController->offset()) != value)
            m_inputs.verticalController->userScrolled(value);
        syncScroll();
    });
    m_lessButton = new QPushButton(QStringLiteral("Show less"), m_strip);
    m_lessButton->setObjectName(QStringLiteral("calendar-strip-less"));
    m_lessButton->setAccessibleName(QStringLiteral("Show less"));
    m_lessButton->setFlat(true);
    m_lessButton->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; "
                                               "font-size: 11px; color: %1; }")
                                    .arg(design::color(design::Role::muted).name()));
    m_lessButton->hide();
    connect(m_lessButton, &QPushButton::clicked, this, [this] {
        m_stripExpanded = false;
        rebuildScene();
    });
    std::weak_ptr<bool> alive = m_alive;
    // The tick function starts the timer anew each time it fires, and it holds a shared pointer to
    // itself so that it lives on between ticks. This makes a ring of references that the
    // destructor has to break.
    auto scheduleNow = std::make_shared<std::function<void()>>();
    *scheduleNow = [this, alive, scheduleNow] {
        m_nowTimer = m_clock.schedule(kNowTickMs, [this, alive, scheduleNow] {
            if (!alive.lock())
                return;
            m_now = m_clock.nowLocal();
            // The now line belongs to the overlay, so a repaint is enough and the scene layer
            // stays valid.
            m_content->update();
            (*scheduleNow)();
        });
    };
    (*scheduleNow)();
    m_scheduleNow = scheduleNow;
}

CalendarTimeGrid::~CalendarTimeGrid()
{
    *m_alive = false;
    if (m_nowTimer)
        m_nowTimer->cancel();
    // Emptying the function drops the reference it holds to itself; cancelling the timer alone
    // would leave the ring allocated.
    if (m_scheduleNow)
        *m_scheduleNow = nullptr;
    // The controller and the session have to let go of this grid before it is gone, so both are
    // detached here while the inputs still name them.
    if (m_inputs.verticalController)
        m_inputs.verticalController->detachView();
    leaveSession();
}

QWidget *CalendarTimeGrid::body() const
{
    return m_body;
}
QWidget *CalendarTimeGrid::bodyContent() const
{
    return m_content;
}
QWidget *CalendarTimeGrid::strip() const
{
    return m_strip;
}

// Does the least work the new inputs need. New events or days run the layout; another hour height,
// appearance, clock format, controller or session rebuilds the scene; a changed selection or
// saving set marks only the blocks holding those keys. The order matters: comparisons need the old
// inputs and come before the move, the layout comes before placeFrame because the strip's height
// depends on its bars, and the frame comes before the scene.
void CalendarTimeGrid::setInputs(CalendarTimeGridInputs inputs)
{
    // Event lists are compared by pointer, not by content, so a change is noticed only when it
    // arrives as a new list.
    const bool newLayout =
        !m_laidOut || inputs.events != m_inputs.events || inputs.days != m_inputs.days;
    const bool newController = inputs.verticalController != m_inputs.verticalController;
    // The old controller has to be released here, while m_inputs still points to it.
    if (newController && m_inputs.verticalController) {
        m_inputs.verticalController->disconnect(this);
        m_inputs.verticalController->detachView();
    }
    CalendarDragSession *session = inputs.dragSession;
    // A save or a selection elsewhere in the calendar leaves this page's blocks as they are: only
    // a page holding a changed event draws again.
    const bool newScene = newLayout || newController || session != m_session ||
                          inputs.hourHeight != m_inputs.hourHeight ||
                          inputs.appearance != m_inputs.appearance ||
                          inputs.display.use24HourTime != m_inputs.display.use24HourTime;
    // A new scene marks every block anyway, so the changed keys are worked out only when the scene
    // stays.
    const QSet<QString> changed = newScene ? QSet<QString>() : changedKeys(m_inputs, inputs);
    const bool newMarks = holdsAny(changed);
    m_inputs = std::move(inputs);
    if (session != m_session)
        joinSession(session);
    if (newLayout) {
        runLayout();
        if (!m_inputs.days.isEmpty())
            m_body->setAccessibleName(
                viewTitle(m_inputs.days.size() == 1 ? CalendarView::day : CalendarView::week,
                          m_inputs.days.first()));
    }
    // The remembered offset fits one hour height only. If the caller settled on another, the
    // offset would point at the wrong time of day.
    if (m_zoomTarget && m_zoomTarget->hourHeight != m_inputs.hourHeight)
        m_zoomTarget.reset();
    if (newController && m_inputs.verticalController) {
        CalendarScrollController *controller = m_inputs.verticalController;
        // A first limit from the body's present height. placeFrame sets the final one once the
        // strip's height is known.
        controller->attachView(std::max(24 * m_inputs.hourHeight - m_body->height(), 0.0));
        connect(controller, &CalendarScrollController::jumped, this, [this] { syncScroll(); });
    }
    if (m_session)
        m_session->claim(this);
    placeFrame();
    if (m_session)
        m_session->dropGhostIfShown(this);
    // The basis records selection and saving keys. If it were left behind, the next rebuildScene
    // would see a difference and place every block anew.
    if (!newScene && m_sceneBasis) {
        // Every block holding a changed key is marked again below; the others are unaffected.
        m_sceneBasis->selectedKey = m_inputs.selectedKey;
        m_sceneBasis->savingKeys = m_inputs.savingKeys;
    }
    if (newScene) {
        rebuildScene();
    } else if (newMarks) {
        // A selection or a save marks a few blocks and bars again; only those are repainted, not
        // a week of thousands.
        QRegion dirty;
        for (CalendarGridBlock &block : m_blocks) {
            if (!changed.contains(block.key))
                continue;
            markGridBlock(block, m_inputs);
            // Antialiased edges reach beyond the rectangles.
            dirty += block.rect.toAlignedRect().adjusted(-4, -4, 4, 4);
            if (block.travelRect)
                dirty += block.travelRect->toAlignedRect().adjusted(-4, -4, 4, 4);
        }
        // The marks are painted into the layer, so its pixels have to be dropped before the
        // update, or the paint would copy the blocks with their old marks.
        dropSceneLayer(dirty);
        for (CalendarGridBar &bar : m_stripBars) {
            // A drag's ghost bar shares the key of its event but carries no such marks, so it is
            // passed over.
            if (!bar.ghost && changed.contains(bar.key))
                markGridBar(bar, m_inputs);
        }
        m_content->update(dirty);
        m_strip->update();
    }
}

// Collects the keys whose marks differ between two inputs: the old and the new selection, and the
// keys in just one of the saving sets. When the selection goes from A to B and saving from {C, D}
// to {D, E}, the result is A, B, C and E; D looks the same as before.
QSet<QString> CalendarTimeGrid::changedKeys(const CalendarTimeGridInputs &before,
                                            const CalendarTimeGridInputs &after)
{
    QSet<QString> changed;
    if (before.selectedKey != after.selectedKey) {
        if (before.selectedKey)
            changed.insert(*before.selectedKey);
        if (after.selectedKey)
            changed.insert(*after.selectedKey);
    }
    if (before.savingKeys != after.savingKeys) {
        for (const QString &key : before.savingKeys) {
            if (!after.savingKeys.contains(key))
                changed.insert(key);
        }
        for (const QString &key : after.savingKeys) {
            if (!before.savingKeys.contains(key))
                changed.insert(key);
        }
    }
    return changed;
}

bool CalendarTimeGrid::holdsAny(const QSet<QString> &keys) const
{
    if (keys.isEmpty())
        return false;
    const auto held = [&keys](const auto &items) {
        return std::any_of(items.cbegin(), items.cend(),
                           [&keys](const auto &item) { return keys.contains(item.key); });
    };
    // A collapsed strip leaves its lower rows out of m_stripBars, so the laid-out bars are
    // searched as well.
    return held(m_blocks) || held(m_stripBars) || held(m_ghosts) ||
           std::any_of(m_bars.cbegin(), m_bars.cend(), [&keys](const StripBar &bar) {
               return keys.contains(AccountCalendarController::eventKey(bar.event));
           });
}

// Leaves the former session first, so the grid is attached to one at most. A null session is
// allowed and leaves the grid without dragging.
void CalendarTimeGrid::joinSession(CalendarDragSession *session)
{
    leaveSession();
    m_session = session;
    if (!m_session)
        return;
    m_session->attach(this);
    connect(m_session, &CalendarDragSession::changed, this, [this] { onSessionChanged(); });
}

void CalendarTimeGrid::leaveSession()
{
    if (!m_session)
        return;
    // Disconnecting comes first, so a change signalled during the detach no longer runs
    // onSessionChanged here.
    m_session->disconnect(this);
    m_session->detach(this);
    m_session = nullptr;
}

void CalendarTimeGrid::onSessionChanged()
{
    m_session->claim(this);
    refreshOverlay();
}

namespace {

// The layouts of the weeks and days shown last, by their event list and days, shared by every
// grid: paging back to a week, or the pager's new page for it, places none of its events again.
struct KeptGridLayout {
    // Weak, so the store does not keep a replaced list alive. An expired pointer locks to null,
    // which cannot equal the list being looked up, because runLayout searches only when it has
    // one.
    std::weak_ptr<const QList<CalendarEventRef>> events;
    QList<Instant> days;
    QList<StripBar> bars;
    QList<QList<TimedBlock>> dayBlocks;
};
constexpr std::size_t kKeptGridLayouts = 6;
// Paging on and back needs one; each holds a layer of the whole day's pixels.
constexpr qsizetype kKeptGridScenes = 1;

// One store for the whole process, without a lock: it relies on grids being used from a single
// thread, as Qt widgets are.
std::deque<KeptGridLayout> &keptGridLayouts()
{
    static std::deque<KeptGridLayout> kept;
    return kept;
}

} // namespace

// Fills m_bars and m_dayBlocks by the cheapest way that works: a kept layout, then a new layout of
// the touched days only, then all of it. The events and days laid out are recorded first, so they
// are right on every way out, including the early return.
void CalendarTimeGrid::runLayout()
{
    m_laidOut = true;
    // What m_dayBlocks were made from until now.
    const CalendarEventList earlier = std::exchange(m_laidOutEvents, m_inputs.events);
    const QList<Instant> earlierDays = std::exchange(m_laidOutDays, m_inputs.days);
    std::deque<KeptGridLayout> &kept = keptGridLayouts();
    if (m_inputs.events) {
        for (const KeptGridLayout &layout : kept) {
            if (layout.events.lock() == m_inputs.events && layout.days == m_inputs.days) {
                m_bars = layout.bars;
                m_dayBlocks = layout.dayBlocks;
                return;
            }
        }
    }
    // Counts the runs that no kept layout could answer, those that lay out only some days
    // included.
    ++m_layoutPasses;
    const QList<CalendarEventRef> events =
        m_inputs.events ? *m_inputs.events : QList<CalendarEventRef>{};
    if (!relayoutTouchedDays(earlier, earlierDays, events)) {
        m_bars = m_inputs.days.isEmpty() ? QList<StripBar>{} : layoutStrip(m_inputs.days, events);
        m_dayBlocks = layoutDays(m_inputs.days, events);
    }
    // A missing list is not stored, since an expired entry also locks to null and the two could
    // not be told apart.
    if (!m_inputs.events)
        return;
    // New entries go to the front and the one stored longest ago leaves at the back. A lookup does
    // not move its entry, so the order is by making and not by last use.
    kept.push_front({m_inputs.events, m_inputs.days, m_bars, m_dayBlocks});
    if (kept.size() > kKeptGridLayouts)
        kept.pop_back();
}

// Changes the bars and day blocks in place, or returns false with nothing touched when there is no
// earlier list, the days differ or too much changed. Events are compared by address: an edited
// event that comes as a new object counts as one removed and one added, so both the days it left
// and the days it reached are laid out again.
bool CalendarTimeGrid::relayoutTouchedDays(const CalendarEventList &earlier,
                                           const QList<Instant> &earlierDays,
                                           const QList<CalendarEventRef> &events)
{
    // A move, a save or a reload that changed a few events leaves the other days' places as they
    // were: only the days an added or a removed event touches are laid out again.
    if (!earlier || earlierDays != m_inputs.days || m_dayBlocks.size() != m_inputs.days.size())
        return false;
    // The number of changes up to which the partial way is taken: 8 for a list of 40 events, 100
    // for one of 800.
    const qsizetype most = std::max<qsizetype>(8, events.size() / 8);
    QSet<const AccountCalendarEvent *> before;
    before.reserve(earlier->size());
    for (const CalendarEventRef &event : *earlier)
        before.insert(event.get());
    QSet<const AccountCalendarEvent *> now;
    now.reserve(events.size());
    QList<const CalendarEventRef *> changed;
    for (const CalendarEventRef &event : events) {
        now.insert(event.get());
        // Collecting stops at one more than the limit. That is enough for the size test after the
        // loops to see that the limit was passed, without gathering thousands of changes.
        if (!before.contains(event.get()) && changed.size() <= most)
            changed.append(&event);
    }
    for (const CalendarEventRef &event : *earlier) {
        if (!now.contains(event.get()) && changed.size() <= most)
            changed.append(&event);
    }
    if (changed.size() > most)
        return false;
    QList<qint64> dayNumbers;
    dayNumbers.reserve(m_inputs.days.size());
    for (const Instant &day : m_inputs.days)
        dayNumbers.append(day.date().toJulianDay());
    QList<bool> touched(m_inputs.days.size(), false);
    bool strip = false;
    for (const CalendarEventRef *event : std::as_const(changed)) {
        // Both ends of an event's days count. With columns numbered 100 to 106, an event on days
        // 102 to 103 touches the columns at index 2 and 3.
        const EventDays days = eventDays(*event);
        strip = strip || days.strip;
        for (qsizetype i = 0; i < dayNumbers.size(); ++i)
            touched[i] = touched[i] ||
                         (dayNumbers.at(i) >= days.firstDay && dayNumbers.at(i) <= days.lastDay);
    }
    // A bar can span several days, so a single changed strip event has the whole strip laid out
    // again.
    if (strip)
        m_bars = layoutStrip(m_inputs.days, events);
    for (qsizetype i = 0; i < touched.size(); ++i) {
        // The day gets the full event list and not only the changes, because neighbours that
        // stayed the same may need other columns now.
        if (touched.at(i))
            m_dayBlocks[i] = layoutDay(m_inputs.days.at(i), events);
    }
    return true;
}

// The scroll bar's width is taken off even when there is nothing to scroll, so the columns keep
// their width when the hour height changes.
double CalendarTimeGrid::contentWidth() const
{
    return std::max(width() - m_scrollBar->sizeHint().width(), 0);
}

double CalendarTimeGrid::columnWidth() const
{
    // An empty list of days counts as one, so the division below has no zero divisor. A grid
    // narrower than its gutter yields a column width of 0, which the press handlers test for
    // before they divide.
    const int n = std::max(int(m_inputs.days.size()), 1);
    return std::max((contentWidth() - kGutterWidth) / n, 0.0);
}

double CalendarTimeGrid::stripHeight() const
{
    return stripMetrics(m_bars, int(m_inputs.days.size()), m_stripExpanded, height()).height;
}

void CalendarTimeGrid::placeFrame()
{
    const int w = int(contentWidth());
    const int stripH = int(std::ceil(stripHeight()));
    m_strip->setGeometry(0, int(kHeaderHeight), w, stripH);
    m_stripItems->setGeometry(m_strip->rect());
    // The extra pixel leaves a row free between strip and body for the rule that paintEvent draws.
    const int bodyTop = int(kHeaderHeight) + stripH + 1;
    const int bodyH = std::max(height() - bodyTop, 0);
    m_body->setGeometry(0, bodyTop, w, bodyH);
    m_scrollBar->setGeometry(w, bodyTop, width() - w, bodyH);
    const double contentH = 24 * m_inputs.hourHeight;
    // The offset at which the last hour meets the body's lower edge. At 50 pixels an hour the
    // content is 1200 high, so a body of 500 scrolls by up to 700. A body taller than the content
    // gives 0.
    const double maxOffset = std::max(contentH - bodyH, 0.0);
    if (CalendarScrollController *controller = m_inputs.verticalController) {
        // The limit goes in before the zoom offset, which after zooming in may lie beyond the
        // former limit.
        controller->setMaxOffset(maxOffset);
        if (m_zoomTarget && m_zoomTarget->hourHeight == m_inputs.hourHeight) {
            // Applied before anything is drawn at the new height, so the time under the pointer
            // stays put in the first frame.
            controller->setOffsetQuietly(std::clamp(m_zoomTarget->offset, 0.0, maxOffset));
            m_zoomTarget.reset();
        }
    }
    m_content->resize(w, int(std::ceil(contentH)));
    // Narrowing the range can pull the bar's value down and emit valueChanged, so the controller
    // has to know the new limit by now.
    m_scrollBar->setRange(0, int(maxOffset));
    m_scrollBar->setPageStep(std::max(bodyH, 1));
    syncScroll();
    placeStripControls();
}

// The controller's offset is the one that counts; the content and the scroll bar follow it,
// rounded to whole pixels. Without a controller the grid stays at the top.
void CalendarTimeGrid::syncScroll()
{
    const double offset = m_inputs.verticalController ? m_inputs.verticalController->offset() : 0.0;
    m_content->move(0, -int(std::round(offset)));
    if (m_scrollBar->value() != int(std::round(offset))) {
        // Without the blocker the rounding would come back as a scroll by the user: an offset of
        // 120.6 sets the bar to 121, the handler compares that with the integer part 120 and would
        // overwrite the offset.
        const QSignalBlocker blocker(m_scrollBar);
        m_scrollBar->setValue(int(std::round(offset)));
    }
}

// Turns the layout into pixel rectangles in one of three ways. With the basis unchanged, days with
// the same layout keep their blocks and only the other columns are repainted. Otherwise a kept
// scene that matches is brought back with its pixels. Failing both, every block is placed anew.
// The overlay, the header and the strip are refreshed in each case.
void CalendarTimeGrid::rebuildScene()
{
    const double hh = m_inputs.hourHeight;
    const double w = columnWidth();
    SceneBasis basis{m_inputs.days,
                     hh,
                     w,
                     m_inputs.appearance,
                     m_inputs.display.use24HourTime,
                     m_inputs.selectedKey,
                     m_inputs.savingKeys};
    const bool reuse =
        m_sceneBasis && *m_sceneBasis == basis && m_sceneDays.size() == m_dayBlocks.size();
    QRegion changedArea;
    QList<CalendarGridBlock> before;
    if (reuse) {
        // Where the ghosts and dimmed blocks are now. It has to be read before m_blocks is moved
        // away, because the dimmed ones are found there.
        changedArea = overlayRegion();
        before = std::move(m_blocks);
    }
    bool restored = false;
    if (!reuse) {
        // The order of these three steps matters. The shown scene is moved out first so that
        // restoring does not overwrite it, and it is stored only after the search, because storing
        // it may push out the very scene being looked for.
        std::optional<KeptScene> shown = takeScene();
        restored = restoreKeptScene(basis);
        if (shown)
            keepScene(std::move(*shown));
    }
    if (!restored)
        m_blocks.clear();
    qsizetype kept = 0; // the first block of the day in `before`
    for (int day = 0; !restored && day < m_dayBlocks.size(); ++day) {
        const Instant date = m_inputs.days[day];
        if (reuse) {
            // The blocks in `before` lie day after day, so the counts lead to each day's first
            // one. With 3, 0 and 2 blocks on three days, the third day starts at index 3.
            const qsizetype count = m_sceneDays[day].size();
            if (m_sceneDays[day] == m_dayBlocks[day]) {
                m_blocks.append(before.mid(kept, count));
                kept += count;
                continue;
            }
            kept += count;
            // Antialiased edges reach a few pixels beyond the day's column.
            changedArea +=
                QRectF(kGutterWidth + day * w - 4, -4, w + 8, 24 * hh + 8).toAlignedRect();
        }
        for (const TimedBlock &timed : m_dayBlocks[day]) {
            const AccountCalendarEvent &event = *timed.event;
            CalendarGridBlock block;
            block.event = timed.event;
            block.key = AccountCalendarController::eventKey(timed.event);
            block.day = day;
            block.start = timed.start;
            block.end = timed.end;
            const EventBounds bounds = eventBounds(timed.event);
            // An event running past midnight is cut into one block a day. From 23:00 to 01:00,
            // neither part reaches both bounds, so neither is whole and neither can be dragged.
            block.whole = timed.start == bounds.start && timed.end == bounds.end;
            const double top = minuteY(minutesIntoDay(timed.start), hh);
            const double height = blockHeight(date, timed.start, timed.end, hh);
            // Overlapping events share the day's width. At a column width of 100, the second of
            // two on day index 1 starts 150 pixels right of the gutter and is 100 / 2 - 2 = 48
            // wide, which leaves a gap of 2.
            const double left = kGutterWidth + day * w + double(timed.column) / timed.columns * w;
            const double width = std::max(w / timed.columns - 2, 0.0);
            block.rect = QRectF(left, top, width, height);
            // The travel part sits directly above its block and ends where the block begins, so it
            // exists only when travel starts earlier than this block.
            if (timed.travelStart && timed.travelStart->isBefore(timed.start)) {
                const double travelTop = minuteY(minutesIntoDay(*timed.travelStart), hh);
                block.travelRect = QRectF(left, travelTop, width, top - travelTop);
            }
            block.color = m_inputs.colorFor ? m_inputs.colorFor(event) : 0xFF0A84FF;
            markGridBlock(block, m_inputs);
            block.zone = secondaryTimeZone(timed.event);
            m_blocks.append(block);
        }
    }
    // Comes after the blocks are in place, since it sets the dimmed mark on each of them, those
    // taken over or restored included.
    buildOverlay();
    // Records what the blocks were made from. The next rebuild decides by these three whether
    // blocks can stay and under which events the scene is stored.
    m_sceneBasis = std::move(basis);
    m_sceneDays = m_dayBlocks;
    m_sceneEvents = m_inputs.events;

    const CalendarStripMetrics metrics =
        stripMetrics(m_bars, int(m_inputs.days.size()), m_stripExpanded, height());
    // Another strip height moves the body as well, so the whole frame is placed again. placeFrame
    // also places the strip's controls and does not rebuild the scene, so the two cannot call each
    // other in a circle.
    if (int(std::ceil(metrics.height)) != m_strip->height())
        placeFrame();
    else
        placeStripControls();
    update(QRect(0, 0, width(), int(kHeaderHeight)));
    m_strip->update();
    // The new overlay area joins the old one, so a ghost is removed where it was and drawn where
    // it is now.
    if (reuse) {
        changedArea += overlayRegion();
        dropSceneLayer(changedArea);
        m_content->update(changedArea);
    } else {
        // A restored scene brings its own valid pixels, which a drop would throw away; it needs
        // only the repaint.
        if (!restored)
            dropSceneLayer();
        m_content->update();
    }
}

// Moves the shown blocks and their layer out and leaves empty ones behind. When it returns
// nothing, the members are untouched and the caller has to clear the blocks.
std::optional<CalendarTimeGrid::KeptScene> CalendarTimeGrid::takeScene()
{
    // Only a whole scene drawn without a drag's dimming is shown again as it was painted.
    if (!m_sceneBasis || !m_sceneEvents || m_blocks.isEmpty() || !m_dimmedKey.isEmpty())
        return std::nullopt;
    KeptScene scene{m_sceneEvents,
                    *m_sceneBasis,
                    m_sceneDays,
                    std::exchange(m_blocks, {}),
                    std::exchange(m_sceneLayer, QImage()),
                    std::exchange(m_sceneLayerValid, QRegion())};
    return scene;
}

void CalendarTimeGrid::keepScene(KeptScene scene)
{
    // The newest scene stands first, and those beyond the limit leave at the end. An image taken
    // over from a dropped scene still holds its old pixels, which do no harm because no part of it
    // counts as valid yet.
    m_keptScenes.prepend(std::move(scene));
    while (m_keptScenes.size() > kKeptGridScenes) {
        // The oldest layer is painted over for the new scene instead of a new one being made.
        if (m_sceneLayer.isNull())
            m_sceneLayer = std::move(m_keptScenes.last().layer);
        m_keptScenes.removeLast();
    }
}

// Brings back a stored scene when the event list, the basis and the day blocks all match, and
// takes it out of the store. On false, the blocks and the layer are as they were.
bool CalendarTimeGrid::restoreKeptScene(const SceneBasis &basis)
{
    // During a drag the event's block has to be dimmed, and stored pixels show none dimmed.
    if (m_session && m_session->landing())
        return false;
    for (qsizetype i = 0; i < m_keptScenes.size(); ++i) {
        KeptScene &scene = m_keptScenes[i];
        if (scene.events != m_inputs.events || !(scene.basis == basis) || scene.days != m_dayBlocks)
            continue;
        m_blocks = std::move(scene.blocks);
        if (!scene.layer.isNull()) {
            m_sceneLayer = std::move(scene.layer);
            m_sceneLayerValid = std::move(scene.layerValid);
        } else {
            // A scene with few blocks was painted without a layer. Whatever image is at hand does
            // not show it, so nothing in it counts as painted.
            m_sceneLayerValid = QRegion();
        }
        m_keptScenes.removeAt(i);
        return true;
    }
    return false;
}

// Only marks the pixels as unpainted; the image stays and is filled again when next exposed. It
// schedules no paint, so a caller also has to update the content.
void CalendarTimeGrid::dropSceneLayer(const QRegion &region)
{
    m_sceneLayerValid -= region;
}

void CalendarTimeGrid::dropSceneLayer()
{
    m_sceneLayerValid = QRegion();
}

// Works out everything a running drag adds: the dimmed block, the ghost in the days or in the
// strip, the create ghost and the list of strip bars. It requests no repaint, so callers combine
// overlayRegion from before and after it.
void CalendarTimeGrid::buildOverlay()
{
    const double hh = m_inputs.hourHeight;
    const double w = columnWidth();
    const std::shared_ptr<const CalendarLanding> landing =
        m_session ? m_session->landing() : nullptr;
    m_dimmedKey = landing ? AccountCalendarController::eventKey(*landing->event) : QString();
    for (CalendarGridBlock &block : m_blocks)
        block.dimmed = !m_dimmedKey.isEmpty() && block.key == m_dimmedKey;

    m_ghosts.clear();
    // A landing in the strip gets its ghost among the bars further down instead.
    if (landing && landing->changed() && !landing->inStrip) {
        for (int day = 0; day < m_inputs.days.size(); ++day) {
            const Instant date = m_inputs.days[day];
            // The ghost stands only in the column of the day it starts on, at the full column
            // width even where other events share that day. A landing that starts on a day not
            // shown has no ghost here.
            if (landing->start.date() != date.date())
                continue;
            CalendarGridBlock ghost;
            ghost.event = landing->event;
            ghost.key = m_dimmedKey;
            ghost.day = day;
            ghost.start = landing->start;
            ghost.end = landing->end;
            ghost.rect =
                QRectF(kGutterWidth + day * w, minuteY(minutesIntoDay(landing->start), hh),
                       std::max(w - 2, 0.0), blockHeight(date, landing->start, landing->end, hh));
            ghost.color = m_inputs.colorFor ? m_inputs.colorFor(*landing->event) : 0xFF0A84FF;
            ghost.ghost = true;
            m_ghosts.append(ghost);
        }
    }
    m_createGhost.reset();
    // The same distance that contentRelease asks for, so a ghost is on screen exactly when letting
    // go would create an event. The days may have changed since the press, hence the test of the
    // day index.
    if (m_createDrag && m_createDrag->distance >= kClickSlop &&
        m_createDrag->day < m_inputs.days.size()) {
        const Instant date = m_inputs.days[m_createDrag->day];
        const CalendarRange range =
            createRange(date, m_createDrag->press.y(), m_createDrag->currentY, hh);
        // A stand-alone event that is in no list; it lets the ghost be painted and described by
        // the code that serves real blocks.
        auto event = std::make_shared<AccountCalendarEvent>();
        event->id = QStringLiteral("__draft__");
        event->title = QStringLiteral("New Event");
        CalendarGridBlock ghost;
        ghost.event = event;
        ghost.key = QStringLiteral("calendar-create-ghost");
        ghost.day = m_createDrag->day;
        ghost.start = range.start;
        ghost.end = range.end;
        ghost.rect = QRectF(kGutterWidth + ghost.day * w, minuteY(minutesIntoDay(range.start), hh),
                            std::max(w - 2, 0.0), blockHeight(date, range.start, range.end, hh));
        ghost.color = design::argb(design::Role::calendarNewEvent);
        ghost.ghost = true;
        m_createGhost = ghost;
    }

    const CalendarStripMetrics metrics =
        stripMetrics(m_bars, int(m_inputs.days.size()), m_stripExpanded, height());
    m_stripBars.clear();
    // The row of the dragged event's own bar, so that its ghost stays level with it. It is noted
    // before hidden rows are skipped, and stays 0 for an event that has no bar yet, such as a
    // timed one dragged up into the strip.
    int ownRow = 0;
    for (const StripBar &bar : m_bars) {
        const QString key = AccountCalendarController::eventKey(bar.event);
        if (landing && key == m_dimmedKey)
            ownRow = bar.row;
        // A collapsed strip shows rows 0 to 2; the bars below them are stood for by the buttons of
        // placeStripControls.
        if (!metrics.expanded && bar.row >= 3)
            continue;
        CalendarGridBar item;
        item.event = bar.event;
        item.key = key;
        // Both end columns belong to the bar. At a column width of 100, a bar over columns 1 to 2
        // starts 101 pixels right of the gutter and is 2 * 100 - 2 = 198 wide.
        item.rect =
            QRectF(kGutterWidth + bar.startColumn * w + 1, bar.row * kBarPitch + 2,
                   std::max((bar.endColumn - bar.startColumn + 1) * w - 2, 0.0), kBarHeight);
        item.color = m_inputs.colorFor ? m_inputs.colorFor(*bar.event) : 0xFF0A84FF;
        markGridBar(item, m_inputs);
        item.dimmed = landing && key == m_dimmedKey;
        m_stripBars.append(item);
    }
    if (landing && landing->changed() && landing->inStrip) {
        // Without a span over the days shown there is no ghost.
        if (const auto span = stripSpan(m_inputs.days, landing->start, landing->end)) {
            CalendarGridBar ghost;
            ghost.event = landing->event;
            ghost.key = m_dimmedKey;
            ghost.rect =
                QRectF(kGutterWidth + span->first * w + 1, ownRow * kBarPitch + 2,
                       std::max((span->second - span->first + 1) * w - 2, 0.0), kBarHeight);
            ghost.color = m_inputs.colorFor ? m_inputs.colorFor(*landing->event) : 0xFF0A84FF;
            ghost.ghost = true;
            m_stripBars.append(ghost);
        }
    }
}

// The part of the content covered by ghosts and dimmed blocks at this moment. The strip is not
// included; callers repaint it whole.
QRegion CalendarTimeGrid::overlayRegion() const
{
    // Antialiased edges reach a pixel beyond the rectangles.
    const auto padded = [](const QRectF &rect) {
        return rect.toAlignedRect().adjusted(-2, -2, 2, 2);
    };
    QRegion region;
    for (const CalendarGridBlock &ghost : m_ghosts)
        region += padded(ghost.rect);
    if (m_createGhost)
        region += padded(m_createGhost->rect);
    // With nothing dimmed, the walk over what may be thousands of blocks is saved.
    if (m_dimmedKey.isEmpty())
        return region;
    for (const CalendarGridBlock &block : m_blocks) {
        if (!block.dimmed)
            continue;
        region += padded(block.rect);
        if (block.travelRect)
            region += padded(*block.travelRect);
    }
    return region;
}

// A drag step repaints only where a ghost or a dimmed block was or now is, so a busy week is not
// repainted whole on every pointer move.
void CalendarTimeGrid::refreshOverlay()
{
    const QRegion before = overlayRegion();
    buildOverlay();
    // Dimmed blocks are part of the scene layer.
    const QRegion changed = before | overlayRegion();
    dropSceneLayer(changed);
    m_content->update(changed);
    m_strip->update();
}

// Gives each day with hidden bars a button showing their number. Buttons are looked up by a key
// made from the date, so one that exists already gets only a new text and place.
void CalendarTimeGrid::placeStripControls()
{
    const double w = columnWidth();
    const CalendarStripMetrics metrics =
        stripMetrics(m_bars, int(m_inputs.days.size()), m_stripExpanded, height());
    QSet<QString> moreWanted;
    for (int day = 0; day < metrics.hiddenCounts.size() && day < m_inputs.days.size(); ++day) {
        if (metrics.hiddenCounts[day] <= 0)
            continue;
        const QString key =
            QStringLiteral("calendar-strip-more-") + formatCalendarDate(m_inputs.days[day]);
        moreWanted.insert(key);
        // A reference into the map: an unknown key inserts a null entry, and the new button is
        // stored through it.
        QPushButton *&button = m_moreButtons[key];
        if (!button) {
            button = new QPushButton(m_strip);
            button->setObjectName(key);
            button->setFlat(true);
            button->setCursor(Qt::PointingHandCursor);
            button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; "
                                                 "text-align: left; font-size: 11px; "
                                                 "font-weight: 600; color: %1; }")
                                      .arg(design::color(design::Role::text).name()));
            connect(button, &QPushButton::clicked, this, [this] {
                // Expanding applies to the whole strip and not just to the day clicked, and it
                // starts at the top row.
                m_stripExpanded = true;
                m_strip->scroll = 0;
                rebuildScene();
            });
            button->show();
        }
        const QString text = QStringLiteral("+") + QString::number(metrics.hiddenCounts[day]);
        button->setText(text);
        button->setAccessibleName(text + QStringLiteral(" more on ") +
                                  formatReadableDate(m_inputs.days[day]));
        button->setGeometry(int(kGutterWidth + day * w + 4), 68, std::max(int(w) - 8, 0), 16);
    }
    for (auto it = m_moreButtons.begin(); it != m_moreButtons.end();) {
        if (!moreWanted.contains(it.key())) {
            delete it.value();
            it = m_moreButtons.erase(it);
        } else {
            ++it;
        }
    }
    m_lessButton->setVisible(metrics.expanded);
    if (metrics.expanded)
        m_lessButton->setGeometry(0, std::max(m_strip->height() - 22, 0), int(kGutterWidth), 20);
}

// Describes what is painted as named rectangles in content coordinates. The order is relied upon
// by the body's accessibleItems: first all day columns, then for each block its travel part, slot,
// block and zone line, and last the create ghost and the now line.
QList<CalendarGridElement> CalendarTimeGrid::bodyElements() const
{
    QList<CalendarGridElement> out;
    const double w = columnWidth();
    // The content's position is the negated scroll offset. Blocks within one body height beyond
    // the view, or 200 pixels if that is more, are still listed: scrolled to 600 in a body of 500,
    // the range runs from 100 to 1600.
    const double offset = -m_content->y();
    const double margin = std::max(m_body->height(), 200);
    const double top = offset - margin;
    const double bottom = offset + m_body->height() + margin;
    QStringList columns;
    const int contentH = m_content->height();
    for (int day = 0; day < m_inputs.days.size(); ++day) {
        columns.append(dayKey(m_inputs.days[day]));
        out.append({columns.back(), QString(), QString(),
                    QRect(int(kGutterWidth + day * w), 0, int(w), contentH), false,
                    formatReadableDate(m_inputs.days[day]), QString(), nullptr});
    }
    for (const CalendarGridBlock &block : m_blocks) {
        if (block.rect.bottom() < top || block.rect.top() > bottom)
            continue;
        const QString &column = columns[block.day];
        const QString &id = block.event->id;
        if (block.travelRect) {
            const QRect travel = block.travelRect->toAlignedRect();
            const QString slot = kTravelSlotPrefix + block.key;
            out.append({slot, column, column, travel, false, QString(), QString(), block.event});
            out.append({QStringLiteral("calendar-travel-") + id, slot, column, travel, false,
                        travelBlockLabel(block.event->travelMinutes), QString(), block.event});
        }
        const QRect rect = block.rect.toAlignedRect();
        const QString slot = kBlockSlotPrefix + block.key;
        const QString blockKey = QStringLiteral("calendar-block-") + id;
        // The tip tells the times of the whole event, while the name below gives those of this
        // block alone, which differ for an event cut at midnight. Without a second time zone there
        // is no tip.
        const QString toolTip = block.zone
                                    ? bothTimesText(m_inputs.display, eventStart(block.event),
                                                    eventEnd(block.event), *block.zone)
                                    : QString();
        out.append({slot, column, column, rect, false, QString(), QString(), block.event});
        out.append({blockKey, slot, column, rect, false,
                    eventLabel(*block.event) + QStringLiteral(", ") +
                        timesText(m_inputs.display, block.start, block.end),
                    toolTip, block.event});
        if (const std::optional<QRectF> zone = CalendarTimeGridPainter::zoneLineRect(block))
            out.append({QStringLiteral("calendar-block-zone-") + id, blockKey, column,
                        zone->toAlignedRect(), false,
                        zoneTimesText(m_inputs.display, block.start, block.end, *block.zone),
                        QString(), block.event});
    }
    if (m_createGhost)
        out.append({QStringLiteral("calendar-create-ghost"), QString(), columns[m_createGhost->day],
                    m_createGhost->rect.toAlignedRect(), false,
                    QStringLiteral("New Event, ") +
                        timesText(m_inputs.display, m_createGhost->start, m_createGhost->end),
                    QString(), m_createGhost->event});
    for (int day = 0; day < m_inputs.days.size(); ++day) {
        if (m_inputs.days[day].date() != m_now.date())
            continue;
        // The element is a band 7 pixels high with the current time in its middle. At 9:30 and 48
        // pixels an hour the time is at 456 and the band starts at 452.5 before rounding.
        const double y = minutesIntoDay(m_now) / 60.0 * m_inputs.hourHeight - 3.5;
        out.append({QStringLiteral("calendar-now-line"), columns[day], columns[day],
                    QRect(int(kGutterWidth + day * w), int(std::round(y)), int(w), 7), false,
                    formatCalendarTime(m_inputs.display, m_now), QString(), nullptr});
    }
    return out;
}

// Rectangles here are relative to the strip widget, with its scrolling already taken off. Ghost
// bars are left out because they repeat the id of the event being dragged.
QList<CalendarGridElement> CalendarTimeGrid::stripElements() const
{
    QList<CalendarGridElement> out;
    const double scroll = m_strip->scroll;
    for (const CalendarGridBar &bar : m_stripBars) {
        if (bar.ghost)
            continue;
        const QRect rect = bar.rect.translated(0, -scroll).toAlignedRect();
        const QString slot = kStripSlotPrefix + bar.key;
        out.append({slot, QString(), QString(), rect, true, QString(), QString(), bar.event});
        out.append({QStringLiteral("calendar-strip-") + bar.event->id, slot, QString(), rect, true,
                    eventLabel(*bar.event) + QStringLiteral(", all-day"), QString(), bar.event});
    }
    return out;
}

QList<CalendarGridElement> CalendarTimeGrid::elements() const
{
    return stripElements() + bodyElements();
}

// Finds the first element with the key, those of the strip before those of the body. An event cut
// at midnight has the same keys in two columns, and `within` picks one of them by its parent or
// its column.
std::optional<CalendarGridElement> CalendarTimeGrid::element(const QString &key,
                                                             const QString &within) const
{
    for (const CalendarGridElement &found : elements()) {
        if (found.key == key &&
            (within.isEmpty() || found.parentKey == within || found.column == within))
            return found;
    }
    return std::nullopt;
}

QRect CalendarTimeGrid::globalRect(const CalendarGridElement &element) const
{
    // Strip and body elements use different coordinates. Mapping from the content widget includes
    // the scroll offset, since scrolling moves that widget.
    const QWidget *area = element.inStrip ? static_cast<const QWidget *>(m_strip) : m_content;
    return QRect(area->mapToGlobal(element.rect.topLeft()), element.rect.size());
}

QString CalendarTimeGrid::toolTipAt(QPointF contentPosition) const
{
    // Searches from the last block back, as contentPress does, so the tip and a click concern the
    // same block where two overlap. The first hit decides, even if it has no tip.
    for (auto it = m_blocks.crbegin(); it != m_blocks.crend(); ++it) {
        if (!it->rect.contains(contentPosition))
            continue;
        return it->zone ? bothTimesText(m_inputs.display, eventStart(it->event),
                                        eventEnd(it->event), *it->zone)
                        : QString();
    }
    return QString();
}

QRectF CalendarTimeGrid::globalRectOf(const QWidget *widget, const QRectF &rect) const
{
    return QRectF(widget->mapToGlobal(rect.topLeft()), rect.size());
}

QRect CalendarTimeGrid::globalGridRect() const
{
    return QRect(mapToGlobal(QPoint(0, 0)), QSize(int(contentWidth()), height()));
}

void CalendarTimeGrid::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), design::color(design::Role::background));
    m_painter->paintHeader(painter, QRectF(0, 0, contentWidth(), kHeaderHeight), m_inputs.days,
                           m_now, columnWidth());
    painter.setPen(design::color(design::Role::outline));
    // Half a pixel down puts the line in the middle of the pixel row that placeFrame leaves free,
    // so it stays one sharp row.
    const double ruleY = kHeaderHeight + m_strip->height();
    painter.drawLine(QPointF(0, ruleY + 0.5), QPointF(width(), ruleY + 0.5));
}

void CalendarTimeGrid::resizeEvent(QResizeEvent *)
{
    // Another width changes the column width and with it the basis, so all blocks are placed anew.
    // Another height alone keeps the basis, and the blocks stay.
    placeFrame();
    rebuildScene();
}

void CalendarTimeGrid::openItem(const CalendarEventRef &event, const QRectF &rect,
                                const QWidget *within)
{
    if (!m_inputs.onOpen)
        return;
    // The callback gets the item's place on the screen, or an empty rectangle when the widget it
    // was in is gone or hidden.
    const QRect global =
        within && within->isVisible() ? globalRectOf(within, rect).toAlignedRect() : QRect();
    m_inputs.onOpen(event, global);
}

// Remembers the press so that the release can tell a click from a drag. For a draggable item it
// also opens a pending drag in the session, with the grid's geometry as it is now. Without a
// session, or for an item that may not be dragged, the press can only lead to opening.
void CalendarTimeGrid::beginItemPress(const CalendarEventRef &event, CalendarDragKind kind,
                                      int dayIndex, bool draggable, const QRectF &rect,
                                      const QWidget *within, QPointF global)
{
    m_press = ItemPress{event, rect, within, global, false, draggable};
    if (!draggable || !m_session)
        return;
    CalendarPendingDrag drag;
    drag.event = event;
    drag.kind = kind;
    drag.origin = global;
    // At least 1, so the session is not handed a column width of zero from a very narrow grid.
    drag.columnWidth = std::max(columnWidth(), 1.0);
    drag.dayIndex = dayIndex;
    drag.firstDay = m_inputs.days.isEmpty() ? Instant() : m_inputs.days.first();
    drag.dayCount = std::max(int(m_inputs.days.size()), 1);
    drag.gridRect = isVisible() ? QRectF(globalGridRect()) : QRectF();
    // The session may keep the callback longer than this page exists, so both the grid and the
    // widget are held by pointers that turn null.
    QPointer<CalendarTimeGrid> self(this);
    const QRectF openRect = rect;
    QPointer<const QWidget> openWithin(within);
    m_session->begin(this, drag, [self, event, openRect, openWithin] {
        if (self)
            self->openItem(event, openRect, openWithin);
    });
}

void CalendarTimeGrid::contentPress(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF pos = event->position();
    // The last block hit wins. Ghosts are passed over, so a press reaches the block beneath one.
    for (int i = m_blocks.size() - 1; i >= 0; --i) {
        const CalendarGridBlock &block = m_blocks[i];
        if (block.ghost || !block.rect.contains(pos))
            continue;
        // The lowest kResizeHandle pixels of a block take hold of its end; a press above them
        // moves the whole block.
        const bool resize = pos.y() - block.rect.top() > block.rect.height() - kResizeHandle;
        beginItemPress(block.event, resize ? CalendarDragKind::resize : CalendarDragKind::move,
                       block.day, block.draggable, block.rect, m_content, event->globalPosition());
        return;
    }
    const double w = columnWidth();
    // Nothing is created from the gutter. The width test is written as a negation so that it
    // rejects zero and not-a-number alike before the division below.
    if (pos.x() < kGutterWidth || !(w > 0) || m_inputs.days.isEmpty())
        return;
    // The clamp keeps a press at the far right edge, where rounding could yield one column too
    // many, in the last day.
    const int day = std::clamp(int((pos.x() - kGutterWidth) / w), 0, int(m_inputs.days.size()) - 1);
    // The distance starts at 0, so a plain press shows no ghost and creates nothing.
    m_createDrag = CreateDrag{day, pos, pos.y(), 0};
}

void CalendarTimeGrid::stripPress(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF pos = event->position() + QPointF(0, m_strip->scroll);
    for (int i = m_stripBars.size() - 1; i >= 0; --i) {
        const CalendarGridBar &bar = m_stripBars[i];
        if (bar.ghost || !bar.rect.contains(pos))
            continue;
        const bool resize = pos.x() - bar.rect.left() > bar.rect.width() - kResizeHandle;
        // The session needs the column in which the bar starts. CalendarGridBar does not store it,
        // so it is looked up among the laid-out bars by event.
        int first = 0;
        for (const StripBar &laid : m_bars) {
            if (laid.event == bar.event)
                first = laid.startColumn;
        }
        // The bar's rectangle is shifted back by the scroll offset, because openItem maps it from
        // the strip widget to the screen.
        beginItemPress(bar.event, resize ? CalendarDragKind::barResize : CalendarDragKind::barMove,
                       first, bar.draggable, bar.rect.translated(0, -m_strip->scroll), m_strip,
                       event->globalPosition());
        return;
    }
}

void CalendarTimeGrid::contentMove(QMouseEvent *event)
{
    // The strip forwards its moves here as well, so positions are taken on the screen and not
    // relative to the widget that sent the event.
    const QPointF global = event->globalPosition();
    if (m_press) {
        const QPointF delta = global - m_press->global;
        // Once set, the flag stays: going back to the starting point does not turn a drag into a
        // click again.
        if (!m_press->moved && std::hypot(delta.x(), delta.y()) > kGestureSlop)
            m_press->moved = true;
        if (m_press->moved && m_press->draggable && m_session)
            m_session->update(global);
        return;
    }
    if (m_createDrag) {
        const QPointF pos = m_content->mapFromGlobal(global);
        const QPointF delta = pos - m_createDrag->press;
        // Keeps the greatest distance reached, so a drag that returns close to its start still
        // counts as one.
        m_createDrag->distance = std::max(m_createDrag->distance, std::hypot(delta.x(), delta.y()));
        m_createDrag->currentY = pos.y();
        refreshOverlay();
        return;
    }
    // A drag that began on a page that is gone: this page carries it on.
    if (m_session && m_session->pending() && (event->buttons() & Qt::LeftButton))
        m_session->pointerMoved(kMousePointer, global);
}

void CalendarTimeGrid::contentRelease(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (m_press) {
        // Copied and cleared before anything is called. Opening an event or ending a drag can lead
        // back into this grid, which then has to find no press left over.
        const ItemPress press = *m_press;
        m_press.reset();
        // An item that cannot be dragged still opens on a click; a press on it that moved does
        // nothing.
        if (!press.draggable || !m_session) {
            if (!press.moved)
                openItem(press.event, press.rect, press.within);
            return;
        }
        if (!press.moved) {
            // A click: the drag never started, the event opens.
            m_session->cancelDrag();
            openItem(press.event, press.rect, press.within);
            return;
        }
        m_session->end();
        return;
    }
    if (m_createDrag) {
        const CreateDrag drag = *m_createDrag;
        // Cleared before the refresh, because buildOverlay draws the create ghost for as long as
        // this is set.
        m_createDrag.reset();
        refreshOverlay();
        // A press that stayed within the slop creates nothing; creating by clicks is left to the
        // double click.
        if (drag.distance >= kClickSlop && m_inputs.onCreate && drag.day < m_inputs.days.size()) {
            const CalendarRange range = createRange(m_inputs.days[drag.day], drag.press.y(),
                                                    drag.currentY, m_inputs.hourHeight);
            m_inputs.onCreate(range.start, range.end, false);
        }
        return;
    }
    if (m_session && m_session->pending())
        m_session->pointerUp(kMousePointer);
}

void CalendarTimeGrid::contentDoubleClick(QMouseEvent *event)
{
    const QPointF pos = event->position();
    // A double click on a block is not a wish for a new event beneath it.
    for (const CalendarGridBlock &block : m_blocks) {
        if (!block.ghost && block.rect.contains(pos))
            return;
    }
    const double w = columnWidth();
    if (pos.x() < kGutterWidth || !(w > 0) || m_inputs.days.isEmpty() || !m_inputs.onCreate)
        return;
    // Leaves the release that follows the double click nothing to create a second event from.
    m_createDrag.reset();
    const int day = std::clamp(int((pos.x() - kGutterWidth) / w), 0, int(m_inputs.days.size()) - 1);
    const CalendarRange range = doubleClickRange(m_inputs.days[day], pos.y(), m_inputs.hourHeight);
    m_inputs.onCreate(range.start, range.end, false);
}

void CalendarTimeGrid::stripDoubleClick(QMouseEvent *event)
{
    const QPointF pos = event->position() + QPointF(0, m_strip->scroll);
    for (const CalendarGridBar &bar : m_stripBars) {
        if (!bar.ghost && bar.rect.contains(pos))
            return;
    }
    const double w = columnWidth();
    if (!(w > 0) || m_inputs.days.isEmpty() || !m_inputs.onCreate || pos.x() < kGutterWidth)
        return;
    const int day =
        std::clamp(int(std::floor((pos.x() - kGutterWidth) / w)), 0, int(m_inputs.days.size()) - 1);
    // The end is the following day, so a single day runs from its own start to the start of the
    // next. The last argument is true here, where the timed grid passes false.
    m_inputs.onCreate(m_inputs.days[day], addDays(m_inputs.days[day], 1), true);
}

// Asks for a new hour height but does not set it: the caller is told through onHourHeight and
// answers with setInputs. Until then m_zoomTarget holds the offset that keeps the time under the
// pointer in place, and placeFrame applies it when the height arrives. A height already at its
// limit changes nothing.
bool CalendarTimeGrid::zoomBy(double target, double pointerY)
{
    const double old = m_inputs.hourHeight;
    const double next = clampHourHeight(target);
    if (next == old)
        return true;
    CalendarScrollController *controller = m_inputs.verticalController;
    if (controller && controller->hasPosition()) {
        // The time under the pointer is read from the exact offset, not from the content
        // widget, whose position is rounded to whole pixels.
        const double contentY = pointerY + controller->offset();
        // From 40 to 50 pixels an hour, at offset 400 with the pointer at 200: the pointer is at
        // 600 in the content, which is 15 hours. The new offset is 400 + 15 * 10 = 550, and 15
        // hours at 50 are 750, again 200 below the top.
        m_zoomTarget = ZoomTarget{next, controller->offset() + contentY / old * (next - old)};
        const auto target = m_zoomTarget;
        QPointer<CalendarTimeGrid> self(this);
        // Drops the target on the next turn of the event loop if no inputs with this height have
        // come, so that it cannot move the view later. The values are compared because a newer
        // zoom step may have replaced it meanwhile.
        QTimer::singleShot(0, this, [self, target] {
            if (self && self->m_zoomTarget &&
                self->m_zoomTarget->hourHeight == target->hourHeight &&
                self->m_zoomTarget->offset == target->offset)
                self->m_zoomTarget.reset();
        });
    }
    if (m_inputs.onHourHeight)
        m_inputs.onHourHeight(next);
    return true;
}

void CalendarTimeGrid::wheelOnBody(QWheelEvent *event)
{
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    // Positive means further down the day. Exact pixel deltas from a trackpad are preferred; a
    // wheel gives only angles, and one notch up, 120, becomes -50.
    const double dy = !pixels.isNull() ? -pixels.y() : -angle.y() / 120.0 * kPixelsPerNotch;
    const double dx = !pixels.isNull() ? -pixels.x() : -angle.x() / 120.0 * kPixelsPerNotch;
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
        const double y = m_body->mapFromGlobal(event->globalPosition()).y();
        zoomBy(m_inputs.hourHeight * std::exp(-dy / kZoomWheelDivisor), y);
        event->accept();
        return;
    }
    // Mostly horizontal scrolling, and the start and end of a trackpad pan, are the pager's.
    if (std::abs(dx) > std::abs(dy) || event->phase() == Qt::ScrollBegin ||
        event->phase() == Qt::ScrollEnd) {
        event->ignore();
        return;
    }
    event->accept();
    // The event was accepted before this test, so during an active drag the wheel neither scrolls
    // this grid nor reaches the pager.
    if ((m_session && m_session->active()) || !m_inputs.verticalController)
        return;
    m_inputs.verticalController->userScrolled(m_inputs.verticalController->offset() + dy);
    syncScroll();
}

Instant CalendarTimeGrid::dragFirstDay() const
{
    return m_inputs.days.isEmpty() ? Instant() : m_inputs.days.first();
}

CalendarGridProbe CalendarTimeGrid::dragProbe(QPointF globalPosition) const
{
    CalendarGridProbe probe;
    probe.days = m_inputs.days;
    probe.hourHeight = m_inputs.hourHeight;
    probe.stripHeight = m_strip->height();
    probe.stripY = m_strip->mapFromGlobal(globalPosition).y();
    // Measured in the content, so it includes the scroll offset and can be turned into a time with
    // the hour height alone. stripY is relative to the visible strip, without its scrolling.
    probe.bodyY = m_content->mapFromGlobal(globalPosition).y();
    return probe;
}

void CalendarTimeGrid::dragEdge(int direction)
{
    if (m_inputs.onEdge)
        m_inputs.onEdge(direction);
}

QCoro::Task<> CalendarTimeGrid::dragChangeTimes(CalendarLanding landing)
{
    if (!m_inputs.onChangeTimes)
        return gridNothingToSave();
    return m_inputs.onChangeTimes(landing.event, landing.start, landing.end, landing.allDay);
}

// Tells whether this grid's inputs already account for a landing: either the event is being saved,
// or the list holds it with the landing's all-day flag, start and end. After a move from 9:00 to
// 10:00 the answer stays false while the list still says 9:00 and no save is marked.
bool CalendarTimeGrid::dragShows(const CalendarLanding &landing) const
{
    const QString key = AccountCalendarController::eventKey(*landing.event);
    if (m_inputs.savingKeys.contains(key))
        return true;
    if (!m_inputs.events)
        return false;
    return std::any_of(
        m_inputs.events->begin(), m_inputs.events->end(), [&](const CalendarEventRef &event) {
            return AccountCalendarController::eventKey(event) == key &&
                   event->allDay == landing.allDay && eventStart(event) == landing.start &&
                   eventEnd(event) == landing.end;
        });
}

} // namespace orvo
