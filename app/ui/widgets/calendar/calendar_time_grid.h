#pragma once

#include "core/clock.h"
#include "services/calendar/calendar_labels.h"
#include "services/calendar/calendar_layout.h"
#include "ui/widgets/calendar/calendar_drag_session.h"
#include "ui/widgets/calendar/calendar_scroll_controller.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QScrollBar;

namespace orvo {

using CalendarEventList = std::shared_ptr<const QList<CalendarEventRef>>;

// One page of the day or week view, as the calendar page describes it.
struct CalendarTimeGridInputs {
    QList<Instant> days; // local midnights: one, or Monday to Sunday
    // A new list object means new events; the same object keeps the stored layout.
    CalendarEventList events;
    std::function<std::uint32_t(const AccountCalendarEvent &)> colorFor;
    std::function<bool(const AccountCalendarEvent &)> canEdit;
    std::function<void(CalendarEventRef, QRect)> onOpen; // the global rectangle of the item
    std::function<void(Instant, Instant, bool)> onCreate;
    std::function<QCoro::Task<>(CalendarEventRef, Instant, Instant, bool)> onChangeTimes;
    std::optional<QString> selectedKey;
    QSet<QString> savingKeys;
    double hourHeight = 48;
    std::function<void(double)> onHourHeight; // given a value within 32..120
    QPointer<CalendarScrollController> verticalController;
    std::function<void(int)> onEdge;
    QPointer<CalendarDragSession> dragSession;
    CalendarDisplay display;
    // Changes whenever colorFor or canEdit may answer differently for the same event (a calendar's
    // colour or access changed): the blocks are drawn again even when nothing else changed.
    std::uint64_t appearance = 0;
};

// What the grid draws, computed from the stored layout on every change (cheap: a walk over the
// blocks); the painter draws from it, and the keyed elements are read from it on demand.
struct CalendarGridBlock {
    CalendarEventRef event;
    QString key;
    int day = 0;
    Instant start;
    Instant end;
    QRectF rect;                      // in the body's content
    std::optional<QRectF> travelRect; // in the body's content
    std::uint32_t color = 0;
    bool draggable = false;
    bool saving = false;
    bool selected = false;
    bool dimmed = false;
    bool ghost = false;
    bool whole = false; // shows the event's own start and end, not a day's part of it
    std::optional<QString> zone;
};

struct CalendarGridBar {
    CalendarEventRef event;
    QString key;
    QRectF rect; // in the strip, gutter included
    std::uint32_t color = 0;
    bool draggable = false;
    bool selected = false;
    bool dimmed = false;
    bool ghost = false;
};

// One keyed element of the grid as the painter draws it: a day column, a block and its slot, a
// second-zone line, a travel block, a ghost, the current-time line, or a strip bar. Elements are
// no widgets, so a week of thousands of events costs no widget per block; tests, the event
// locator and assistive technology find them through the grid.
struct CalendarGridElement {
    QString key;
    QString parentKey; // the enclosing element's key; empty at the top of the body or strip
    QString column;    // the key of the day column it stands in; empty in the strip
    QRect rect;        // in the body's content, or in the strip for strip elements
    bool inStrip = false;
    QString name; // what assistive technology reads
    QString toolTip;
    CalendarEventRef event; // the event it shows; none for columns and the current-time line
};

class CalendarTimeGridPainter;

class CalendarTimeGrid : public QWidget, public CalendarDragGrid {
    Q_OBJECT
public:
    explicit CalendarTimeGrid(Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~CalendarTimeGrid() override;

    void setInputs(CalendarTimeGridInputs inputs);
    const CalendarTimeGridInputs &inputs() const { return m_inputs; }

    // How many times the layout pass ran (the grid reuses it across drags, zooms and timers).
    int layoutPasses() const { return m_layoutPasses; }
    double stripHeight() const;
    bool stripExpanded() const { return m_stripExpanded; }
    QWidget *body() const;
    QWidget *bodyContent() const;
    QWidget *strip() const;
    // The elements of the strip and of the body in view plus a margin, in tree order.
    QList<CalendarGridElement> elements() const;
    // The first element with this key, inside `within` (a column or parent key) when given.
    std::optional<CalendarGridElement> element(const QString &key,
                                               const QString &within = QString()) const;
    // An element's rectangle on screen.
    QRect globalRect(const CalendarGridElement &element) const;

    // CalendarDragGrid
    Instant dragFirstDay() const override;
    CalendarGridProbe dragProbe(QPointF globalPosition) const override;
    void dragEdge(int direction) override;
    QCoro::Task<> dragChangeTimes(CalendarLanding landing) override;
    bool dragShows(const CalendarLanding &landing) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Body;
    class Content;
    class Strip;
    class StripItems;
    struct CreateDrag {
        int day = 0;
        QPointF press;
        double currentY = 0;
        double distance = 0;
    };
    struct ItemPress {
        CalendarEventRef event;
        QRectF rect;
        QPointer<const QWidget> within;
        QPointF global;
        bool moved = false; // beyond the gesture's slop
        bool draggable = false;
    };
    struct ZoomTarget {
        double hourHeight = 0;
        double offset = 0;
    };

    void runLayout();
    // Lays out again only the days that the events added to or gone from `earlier` touch; false
    // when the days changed or too many events did, and the whole layout is needed.
    bool relayoutTouchedDays(const CalendarEventList &earlier, const QList<Instant> &earlierDays,
                             const QList<CalendarEventRef> &events);
    void rebuildScene();
    // The keys whose selection or saving differs between two inputs.
    static QSet<QString> changedKeys(const CalendarTimeGridInputs &before,
                                     const CalendarTimeGridInputs &after);
    // Whether any drawn block or bar is one of `keys`.
    bool holdsAny(const QSet<QString> &keys) const;
    // The scene's parts that drags and create drags change: ghosts and dimmed blocks and bars.
    void buildOverlay();
    void refreshOverlay();
    QRegion overlayRegion() const;
    void placeStripControls();
    QList<CalendarGridElement> bodyElements() const;
    QList<CalendarGridElement> stripElements() const;
    QString toolTipAt(QPointF contentPosition) const;
    void placeFrame();
    void syncScroll();
    double columnWidth() const;
    double contentWidth() const;
    QRectF globalRectOf(const QWidget *widget, const QRectF &rect) const;
    QRect globalGridRect() const;
    void joinSession(CalendarDragSession *session);
    void leaveSession();
    void onSessionChanged();

    // Pointer handling of the body's content and the strip.
    void contentPress(QMouseEvent *event);
    void contentMove(QMouseEvent *event);
    void contentRelease(QMouseEvent *event);
    void contentDoubleClick(QMouseEvent *event);
    void stripPress(QMouseEvent *event);
    void stripDoubleClick(QMouseEvent *event);
    void beginItemPress(const CalendarEventRef &event, CalendarDragKind kind, int dayIndex,
                        bool draggable, const QRectF &rect, const QWidget *within, QPointF global);
    void openItem(const CalendarEventRef &event, const QRectF &rect, const QWidget *within);
    // pointerY: the pointer in the body, which keeps the time under it in place.
    bool zoomBy(double target, double pointerY);
    void wheelOnBody(QWheelEvent *event);
    void applyZoomTarget();

    Clock &m_clock;
    CalendarTimeGridInputs m_inputs;
    std::unique_ptr<CalendarTimeGridPainter> m_painter;
    QPointer<CalendarDragSession> m_session;
    QList<StripBar> m_bars;
    QList<QList<TimedBlock>> m_dayBlocks;
    int m_layoutPasses = 0;
    // The event list and days of the last layout pass.
    CalendarEventList m_laidOutEvents;
    QList<Instant> m_laidOutDays;
    bool m_laidOut = false;
    QList<CalendarGridBlock> m_blocks;
    // The body's scene layer (gutter, lines and blocks) as last painted, and where it is valid: a
    // panel opening or closing over the grid, a body shown again or a scroll copies it instead
    // of painting thousands of blocks again. What changes the blocks drops what they cover.
    // What the blocks were placed and marked with, and the days' layout they were made from: a
    // new layout on the same basis keeps the blocks of each day whose laid-out events did not
    // change (a moved or saved event makes again only the days it leaves or reaches).
    struct SceneBasis {
        QList<Instant> days;
        double hourHeight = 0;
        double columnWidth = 0;
        std::uint64_t appearance = 0;
        bool use24HourTime = false;
        std::optional<QString> selectedKey;
        QSet<QString> savingKeys;
        bool operator==(const SceneBasis &) const = default;
    };
    std::optional<SceneBasis> m_sceneBasis;
    QList<QList<TimedBlock>> m_sceneDays;
    CalendarEventList m_sceneEvents; // the list the scene was made from
    QImage m_sceneLayer;
    QRegion m_sceneLayerValid;
    void dropSceneLayer(const QRegion &region);
    void dropSceneLayer();
    // The scene of the week or day this grid showed last, with its painted layer: paging back to
    // it while its events and basis did not change shows it without placing or painting its
    // blocks again.
    struct KeptScene {
        CalendarEventList events;
        SceneBasis basis;
        QList<QList<TimedBlock>> days;
        QList<CalendarGridBlock> blocks;
        QImage layer;
        QRegion layerValid;
    };
    QList<KeptScene> m_keptScenes;
    // Takes the scene shown for keeping; none when it is not worth showing again.
    std::optional<KeptScene> takeScene();
    void keepScene(KeptScene scene);
    bool restoreKeptScene(const SceneBasis &basis);
    // Landing and create ghosts, drawn over the blocks in this order.
    QList<CalendarGridBlock> m_ghosts;
    std::optional<CalendarGridBlock> m_createGhost;
    QString m_dimmedKey;
    QList<CalendarGridBar> m_stripBars;
    std::optional<CreateDrag> m_createDrag;
    bool m_stripExpanded = false;
    std::optional<double> m_pinchBase;
    std::optional<ZoomTarget> m_zoomTarget;
    std::shared_ptr<ScheduledCall> m_nowTimer;
    std::shared_ptr<std::function<void()>> m_scheduleNow;
    Instant m_now;
    // The pressed block or bar until its release (a press that may turn out a click).
    std::optional<ItemPress> m_press;
    Body *m_body = nullptr;
    Content *m_content = nullptr;
    Strip *m_strip = nullptr;
    StripItems *m_stripItems = nullptr;
    QScrollBar *m_scrollBar = nullptr;
    QPushButton *m_lessButton = nullptr;
    QHash<QString, QPushButton *> m_moreButtons;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvo
