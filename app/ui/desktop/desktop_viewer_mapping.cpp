// The keyboard and pointer of the live desktop dialog, turned into the remote computer's input.
#include "core/clock.h"
#include "services/screen/screen_input.h"
#include "ui/desktop/desktop_viewer_state.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// Limits named keys held at once; text keys are tracked separately and do not count.
constexpr int kMaxPressedKeys = 64;
constexpr std::int64_t kHoverMillis = 400;
// One display frame: moves on the pointer channel leave at most once per frame.
constexpr std::int64_t kFrameMillis = 16;
// Applies to each axis on its own and equals ten notches of 120.
constexpr int kMaxWheelDelta = 1200;

// Returns a bare object that callers wrap in an array, so a release and a press can travel in one
// batch; textEntry() returns an array already.
Json keyEntry(const QString &name, bool pressed)
{
    return Json{{"type", "key"}, {"key", name.toStdString()}, {"pressed", pressed}};
}

Json textEntry(const QString &text)
{
    return Json::array({Json{{"type", "text"}, {"text", text.toStdString()}}});
}

} // namespace

// The size is empty without a session, before a frame size is known and after a connection error,
// which makes mapPoint() reject every position in those states.
QSize DesktopViewerDialogState::framebufferSize() const
{
    if (!m_session || !m_frameSize || m_connectionError)
        return {};
    return *m_frameSize;
}

// Converts a widget position to a framebuffer pixel, or gives none outside the picture. With a
// 960x720 area and a 1920x1080 framebuffer, (480, 360) maps to x = 480 / 960 * 1920 = 960 and y =
// (360 - 90) / 540 * 1080 = 540, while (480, 50) falls in the upper band. A success also updates
// m_lastPointer, so this is more than a query.
std::optional<QPoint> DesktopViewerDialogState::mapPoint(QPointF position, QSizeF area)
{
    const QSize framebuffer = framebufferSize();
    if (!m_session || area.width() <= 0 || area.height() <= 0 || !framebufferIsCurrent() ||
        framebuffer.width() <= 0 || framebuffer.height() <= 0)
        return std::nullopt;
    const QRectF shown = fittedPicture(area, QSizeF(framebuffer));
    // The left and top edges belong to the picture, the right and bottom edges do not.
    if (position.x() < shown.left() || position.y() < shown.top() ||
        position.x() >= shown.left() + shown.width() ||
        position.y() >= shown.top() + shown.height())
        return std::nullopt;
    // The clamp keeps floating-point rounding near the right edge from producing a column equal to
    // the width, one past the last pixel.
    const int x = std::clamp(int(std::floor((position.x() - shown.left()) / shown.width() *
                                            framebuffer.width())),
                             0, framebuffer.width() - 1);
    const int y = std::clamp(int(std::floor((position.y() - shown.top()) / shown.height() *
                                            framebuffer.height())),
                             0, framebuffer.height() - 1);
    m_lastPointer = QPoint(x, y);
    return m_lastPointer;
}

// Returns whether the key was consumed. A key takes one of two routes: printable text is sent
// whole on the press and noted in m_typedKeys, while a named key is sent as pressed, noted in
// m_pressedKeys and sent as released later. Both are looked up by physical key, because the
// logical key can change with Shift during a hold.
bool DesktopViewerDialogState::handleKey(const DesktopKey &key)
{
    if (!canCaptureInput() || m_controlLost)
        return false;
    const quint32 physical = key.physicalKey;
    const auto pressed =
        std::find_if(m_pressedKeys.begin(), m_pressedKeys.end(),
                     [physical](const auto &entry) { return entry.first == physical; });
    // Both iterators are still used after flushPendingMove(), so that call must not alter either
    // container.
    const auto typed = m_typedKeys.find(physical);
    switch (key.phase) {
    case DesktopKeyPhase::repeat:
        flushPendingMove();
        if (typed != m_typedKeys.end()) {
            // A shortcut modifier that went down during the hold stops the repeated text, but the
            // key still counts as consumed.
            if (key.shortcut)
                return true;
            // A repeat without printable text of its own sends the last text again.
            const QString text = isPrintableText(key.text) ? key.text : typed->second;
            typed->second = text;
            queueInput(textEntry(text), true);
            return true;
        }
        if (isModifierKey(key.logicalKey) || pressed == m_pressedKeys.end())
            return true;
        // The release comes before the press, so the key ends up down again and its m_pressedKeys
        // entry stays valid.
        queueInput(Json::array({keyEntry(pressed->second, false), keyEntry(pressed->second, true)}),
                   true);
        return true;
    case DesktopKeyPhase::down: {
        flushPendingMove();
        // Shift alone does not block this route: Shift+A goes out as the text "A". With Control,
        // Alt or Meta held, the same key continues below as a named key.
        if (!key.shortcut && isPrintableText(key.text)) {
            m_typedKeys[physical] = key.text;
            queueInput(textEntry(key.text));
            return true;
        }
        const std::optional<QString> name = serverKeyName(key);
        if (!name)
            return false;
        // A second press without a release between is consumed but not sent. Checking this before
        // the limit keeps a key that is already held from triggering the overflow.
        if (pressed != m_pressedKeys.end())
            return true;
        if (int(m_pressedKeys.size()) >= kMaxPressedKeys) {
            overflowControl();
            return true;
        }
        // The name is stored so that the release matches the press: a key pressed as "C" is
        // released as "C" even if Shift was let go first.
        m_pressedKeys.emplace_back(physical, *name);
        queueInput(Json::array({keyEntry(*name, true)}));
        return true;
    }
    case DesktopKeyPhase::up:
        // Text has no held state on the remote side, so the release only clears the local note.
        if (typed != m_typedKeys.end()) {
            m_typedKeys.erase(typed);
            return true;
        }
        if (pressed == m_pressedKeys.end())
            return false;
        {
            // The name is copied because erasing the entry would leave a reference to it dangling.
            const QString name = pressed->second;
            m_pressedKeys.erase(pressed);
            flushPendingMove();
            queueInput(Json::array({keyEntry(name, false)}));
        }
        return true;
    }
    return false;
}

void DesktopViewerDialogState::pointerMove(QPointF position, QSizeF area)
{
    if (!canCaptureInput())
        return;
    const std::optional<QPoint> mapped = mapPoint(position, area);
    if (!mapped)
        return;
    // With control active, moves are merged into one per frame. Otherwise the position is handed
    // to setPendingMove().
    if (m_session && controlIsActive()) {
        m_frameMove = *mapped;
        // A timer is already running and will read the newest position: after moves at 0, 5 and 12
        // ms, only the last goes out at 16 ms.
        if (m_frameMoveScheduled)
            return;
        m_frameMoveScheduled = true;
        // The timer may fire after this object is gone, hence the guarded pointer. The session is
        // captured so that sendFrameMove() can tell whether it has been replaced.
        QPointer<DesktopViewerDialogState> self(this);
        const std::shared_ptr<DesktopViewerSession> session = m_session;
        m_frameMoveTimer = clock().schedule(kFrameMillis, [self, session] {
            if (self)
                self->sendFrameMove(session);
        });
        return;
    }
    setPendingMove(QPointF(*mapped));
}

void DesktopViewerDialogState::sendFrameMove(std::shared_ptr<DesktopViewerSession> session)
{
    // Cleared before the checks, so a move that is dropped here does not stop later ones from
    // being scheduled.
    m_frameMoveScheduled = false;
    m_frameMoveTimer.reset();
    const std::optional<QPoint> move = std::exchange(m_frameMove, std::nullopt);
    // Control may have ended or the session changed within the frame; the position was mapped for
    // the captured session and is then discarded.
    if (move && controlIsActive() && m_session == session)
        session->sendMove(move->x(), move->y());
}

// Finds the button that changed by comparing the event's set with m_pressedButtons. If 1 is
// recorded, a press with left and right down gives 3; a later release with only right down gives
// 1. The result is 0 when nothing differs.
int DesktopViewerDialogState::buttonForEvent(Qt::MouseButtons buttons, bool pressed) const
{
    const auto held = [this](int button) {
        return std::find(m_pressedButtons.begin(), m_pressedButtons.end(), button) !=
               m_pressedButtons.end();
    };
    if (pressed) {
        for (const Qt::MouseButton local : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton}) {
            const int remote = remoteButtonOf(local);
            if (buttons.testFlag(local) && !held(remote))
                return remote;
        }
        return 0;
    }
    // The entries that pointerButton() adds are 1, 2 or 3, so the final branch stands for 3.
    for (const int remote : m_pressedButtons) {
        const Qt::MouseButton local = remote == 1   ? Qt::LeftButton
                                      : remote == 2 ? Qt::MiddleButton
                                                    : Qt::RightButton;
        if (!buttons.testFlag(local))
            return remote;
    }
    return 0;
}

void DesktopViewerDialogState::pointerButton(QPointF position, Qt::MouseButtons buttons,
                                             QSizeF area, bool pressed)
{
    if (!canCaptureInput())
        return;
    const std::optional<QPoint> mapped = mapPoint(position, area);
    if (!mapped)
        return;
    flushPendingMove();
    // This must run before m_pressedButtons is updated, since the difference between the two sets
    // identifies the button.
    const int button = buttonForEvent(buttons, pressed);
    if (button == 0)
        return;
    if (pressed)
        m_pressedButtons.push_back(button);
    else
        std::erase(m_pressedButtons, button);
    queueInput(Json::array({Json{{"type", "pointer.button"},
                                 {"x", mapped->x()},
                                 {"y", mapped->y()},
                                 {"button", button},
                                 {"pressed", pressed}}}));
}

void DesktopViewerDialogState::pointerScroll(QPointF position, QSizeF area, QPointF delta)
{
    if (!canCaptureInput())
        return;
    const std::optional<QPoint> mapped = mapPoint(position, area);
    if (!mapped)
        return;
    const auto clamp = [](qreal value) {
        // Rounding comes first, so 0.4 becomes 0 and 2400 becomes 1200. If both axes end at 0,
        // nothing is sent.
        return std::clamp<std::int64_t>(std::llround(value), -kMaxWheelDelta, kMaxWheelDelta);
    };
    const std::int64_t dx = clamp(delta.x());
    const std::int64_t dy = clamp(delta.y());
    if (dx == 0 && dy == 0)
        return;
    flushPendingMove();
    queueInput(Json::array({Json{{"type", "pointer.wheel"},
                                 {"x", mapped->x()},
                                 {"y", mapped->y()},
                                 {"delta_x", dx},
                                 {"delta_y", dy}}}));
}

// Consumes a left press made without control, whether or not it can start a takeover. Recording
// the pointer id lets endSwallowedPointer() recognise the rest of that click.
bool DesktopViewerDialogState::takeOverPointerDown(int pointerId, Qt::MouseButtons buttons)
{
    if (controlIsActive() || m_optimisticControl || !buttons.testFlag(Qt::LeftButton))
        return false;
    m_swallowedPointer = pointerId;
    if (clickCanTakeOver())
        takeControl(true);
    return true;
}

bool DesktopViewerDialogState::endSwallowedPointer(int pointerId)
{
    // Another pointer's id leaves the record in place.
    if (m_swallowedPointer != pointerId)
        return false;
    m_swallowedPointer.reset();
    return true;
}

void DesktopViewerDialogState::screenHoverChanged(bool inside)
{
    // Cancelling first means that leaving within 400 ms never sets the hover state, and that
    // entering again restarts the wait.
    cancelScheduledCall(m_hoverTimer);
    if (!inside) {
        if (m_hoveringScreen) {
            m_hoveringScreen = false;
            rebuild();
        }
        return;
    }
    QPointer<DesktopViewerDialogState> self(this);
    m_hoverTimer = clock().schedule(kHoverMillis, [self] {
        if (!self || !self->mounted() || self->m_closed)
            return;
        self->m_hoverTimer.reset();
        self->m_hoveringScreen = true;
        self->rebuild();
    });
}

void DesktopViewerDialogState::onFocusChanged(bool focused)
{
    // Once focus is gone, key releases go to another widget, so held inputs are let go here
    // instead of staying down remotely.
    if (!focused && (controlIsActive() || m_grantBuffer))
        releaseHeldInputs();
}

Qt::CursorShape DesktopViewerDialogState::screenCursor() const
{
    // The hand that invites a takeover wins over the remote shape, which shows only while control
    // is active and a shape is known.
    if (clickCanTakeOver())
        return Qt::PointingHandCursor;
    if (!controlIsActive() || !m_remoteCursorShape)
        return Qt::ArrowCursor;
    return screenMouseCursor(m_remoteCursorShape);
}

} // namespace orvo
