/*
 * Shows a small bar of buttons beside a message row and keeps it in step with the pointer and the
 * focus. Events of the row and the bar, and the application's focus changes, all end in set(),
 * which keeps three flags and calls apply() when the bar's visibility has to change. apply() asks
 * the provider for fresh inputs, builds the bar in the row's window when needed and has placeBar()
 * position it. Without a provider there are no actions, so the bar stays hidden.
 */
#include "ui/chat/message_menu/chat_hover_actions.h"

#include "ui/chat/reactions/reaction_metrics.h"
#include "ui/design/icons.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace rx = chat::reactions;

namespace {

// The bar's body: a dark rounded box with a quiet border.
class ChatHoverBarFrame : public QWidget {
public:
    explicit ChatHoverBarFrame(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("chat-hover-bar"));
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(rx::palette::color(rx::palette::popupBorder), 1));
        painter.setBrush(rx::palette::color(rx::palette::popupFill));
        // Half a pixel inwards on each side puts the 1-pixel border on pixel centres, so it stays
        // sharp and is not cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), rx::hoverRadius,
                                rx::hoverRadius);
    }
};

QToolButton *chatHoverButton(QWidget *bar, const QString &key, QStringView icon,
                             const QString &label)
{
    auto *button = new QToolButton(bar);
    button->setObjectName(key);
    button->setAutoRaise(true);
    // A press on the bar leaves the focus where it is, so typing in the composer goes on.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(rx::hoverButton, rx::hoverButton);
    button->setIcon(
        design::icon(icon, rx::palette::color(rx::palette::hoverIcon), rx::hoverIconSize));
    button->setIconSize(QSize(rx::hoverIconSize, rx::hoverIconSize));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
    return button;
}

} // namespace

QSize chatHoverBarSize(int buttons)
{
    // The last 2 is the border, 1 pixel on each side, and agrees with the layout margins of
    // hoverInset + 1 in apply(). Two buttons of 28 give 56 + 6 = 62.
    return {rx::hoverButton * buttons + 2 * rx::hoverInset + 2, rx::hoverHeight};
}

std::optional<QRect> chatHoverBarRect(QRect anchor, QRect visibleArea, int buttons, bool alignEnd)
{
    const QSize size = chatHoverBarSize(buttons);
    const int w = size.width();
    const int h = size.height();
    const int visibleLeft = visibleArea.left();
    const int visibleTop = visibleArea.top();
    // QRect::right() would be one less than left + width. These edges are exclusive, so a bar may
    // end exactly at visibleRight.
    const int visibleRight = visibleArea.left() + visibleArea.width();
    const int visibleBottom = visibleArea.top() + visibleArea.height();
    const double centre = anchor.top() + anchor.height() / 2.0;
    if (centre < visibleTop || centre > visibleBottom)
        return std::nullopt;
    // This also keeps the clamps below valid: std::clamp needs a lower bound that is not above the
    // upper one, and visibleRight - w would fall below visibleLeft in a narrower area.
    if (visibleArea.width() < w || visibleArea.height() < h)
        return std::nullopt;
    const int anchorLeft = anchor.left();
    const int anchorRight = anchor.left() + anchor.width();
    int x = 0;
    // With alignEnd the bar goes left of the bubble. For a bar 62 wide, an area starting at 0 and
    // a bubble starting at 50, x would be negative, so the bar moves over the bubble's left end
    // instead. The other side mirrors this.
    if (alignEnd) {
        x = anchorLeft - rx::hoverGap - w;
        if (x < visibleLeft)
            x = anchorLeft + rx::hoverGap; // over the bubble
    } else {
        x = anchorRight + rx::hoverGap;
        if (x + w > visibleRight)
            x = anchorRight - rx::hoverGap - w;
    }
    x = std::clamp(x, visibleLeft, visibleRight - w);
    // Centred on the bubble, then pushed inside the area: for a bar 34 high, a centre at 10 gives
    // -7, which becomes 0 when the area starts at 0.
    const int y = std::clamp(int(std::lround(centre - h / 2.0)), visibleTop, visibleBottom - h);
    return QRect(x, y, w, h);
}

ChatHoverActions::ChatHoverActions(QWidget *row) : QObject(row), m_row(row)
{
    setObjectName(QStringLiteral("chat-hover-actions"));
    row->installEventFilter(this);
    // Qt passes a null `now` when no widget of the application takes the focus, which counts as
    // not focused.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (m_row)
            set(std::nullopt, std::nullopt, now && (now == m_row || m_row->isAncestorOf(now)));
    });
}

// The bar is a child of the window, not of this object, so it would outlive the row if it were not
// released here.
ChatHoverActions::~ChatHoverActions()
{
    if (m_bar)
        m_bar->deleteLater();
}

void ChatHoverActions::setInputsProvider(std::function<ChatHoverActionsInputs()> provider)
{
    m_provider = std::move(provider);
}

bool ChatHoverActions::isBarShowing() const
{
    return m_bar && m_bar->isVisible();
}

// An argument of none leaves its flag as it was, so each event reports just what it knows. Showing
// happens at once, while hiding waits for the next turn of the event loop.
void ChatHoverActions::set(std::optional<bool> row, std::optional<bool> bar,
                           std::optional<bool> focused)
{
    if (!m_row)
        return;
    if (row)
        m_overRow = *row;
    if (bar)
        m_overBar = *bar;
    if (focused)
        m_focused = *focused;
    const bool wanted = m_overRow || m_overBar || m_focused;
    if (wanted == isBarShowing())
        return;
    if (wanted) {
        apply();
        return;
    }
    // Leaving the row for the bar reports the leave first and the entry right after: the bar
    // hides only when neither has the pointer once both are in.
    if (m_applyPending)
        return;
    // One timer serves several leaves, because apply() reads the flags again when it runs. Its
    // context is this object, so it does not fire after destruction.
    m_applyPending = true;
    QTimer::singleShot(0, this, [this] {
        m_applyPending = false;
        apply();
    });
}

// The flags are tested besides the bar itself, because the bar may be hidden only since the
// previous message had no actions; the new one can bring it back under a resting pointer.
void ChatHoverActions::refresh()
{
    if (isBarShowing() || m_overRow || m_focused)
        apply();
}

void ChatHoverActions::apply()
{
    const bool wanted = m_overRow || m_overBar || m_focused;
    // When the bar is not wanted, empty inputs replace the old ones, which also releases the
    // callbacks and what they captured.
    m_inputs = wanted && m_provider ? m_provider() : ChatHoverActionsInputs{};
    const bool hasActions = m_inputs.onAddReaction || m_inputs.onReply;
    if (!wanted || !hasActions || !m_row || !m_row->isVisible()) {
        if (m_bar)
            m_bar->hide();
        return;
    }
    QWidget *overlay = m_row->window();
    // A row that has moved to another window needs a new bar there. m_react and m_reply are plain
    // pointers to the bar's children, so they have to be replaced together with it.
    if (!m_bar || m_bar->parentWidget() != overlay) {
        if (m_bar)
            m_bar->deleteLater();
        m_bar = new ChatHoverBarFrame(overlay);
        m_bar->installEventFilter(this);
        auto *layout = new QHBoxLayout(m_bar);
        layout->setContentsMargins(rx::hoverInset + 1, rx::hoverInset + 1, rx::hoverInset + 1,
                                   rx::hoverInset + 1);
        layout->setSpacing(0);
        m_react = chatHoverButton(m_bar, QStringLiteral("chat-hover-add-reaction"), u"add_reaction",
                                  QStringLiteral("Add reaction"));
        m_reply = chatHoverButton(m_bar, QStringLiteral("chat-hover-reply"), u"reply",
                                  QStringLiteral("Reply"));
        layout->addWidget(m_react);
        layout->addWidget(m_reply);
        connect(m_react, &QToolButton::clicked, this, &ChatHoverActions::react);
        // Reads m_inputs at the time of the press, so buttons built once serve whichever message
        // was applied last.
        connect(m_reply, &QToolButton::clicked, this, [this] {
            if (m_inputs.onReply)
                m_inputs.onReply();
        });
    }
    m_react->setVisible(bool(m_inputs.onAddReaction));
    m_reply->setVisible(bool(m_inputs.onReply));
    placeBar();
}

// Takes the row's parent as the list, and the whole overlay when that parent is absent or has no
// size.
QRect ChatHoverActions::viewportIn(QWidget *overlay) const
{
    const QRect whole = overlay->rect();
    QWidget *list = m_row->parentWidget();
    if (!list || list->width() <= 0 || list->height() <= 0)
        return whole;
    return QRect(list->mapTo(overlay, QPoint(0, 0)), list->size()).intersected(whole);
}

void ChatHoverActions::placeBar()
{
    if (!m_bar || !m_row)
        return;
    QWidget *overlay = m_bar->parentWidget();
    // Counts the same callbacks that decide which buttons are visible, so the width fits them: a
    // single action gives 28 + 6 = 34.
    const int buttons = int(bool(m_inputs.onAddReaction)) + int(bool(m_inputs.onReply));
    std::optional<QRect> place;
    if (m_inputs.anchor) {
        const QRect anchor(m_row->mapTo(overlay, m_inputs.anchor->topLeft()),
                           m_inputs.anchor->size());
        place = chatHoverBarRect(anchor, viewportIn(overlay), buttons, m_inputs.alignEnd);
    }
    if (!place) {
        m_bar->hide();
        return;
    }
    m_bar->setGeometry(*place);
    m_bar->show();
    m_bar->raise();
}

void ChatHoverActions::react()
{
    if (!m_inputs.onAddReaction)
        return;
    // Just under the button, so the picker opens below it.
    const QPoint point = m_react && m_react->isVisible()
                             ? m_react->mapToGlobal(QPoint(0, m_react->height()))
                             : QPoint();
    m_inputs.onAddReaction(point);
}

bool ChatHoverActions::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_row) {
        switch (event->type()) {
        case QEvent::Enter:
            set(true, std::nullopt, std::nullopt);
            break;
        case QEvent::Leave:
            set(false, std::nullopt, std::nullopt);
            break;
        case QEvent::Hide:
            set(false, std::nullopt, false);
            break;
        // The bar is not a child of the row and does not move with it, so it has to be placed
        // again.
        case QEvent::Move:
        case QEvent::Resize:
            if (isBarShowing())
                apply();
            break;
        default:
            break;
        }
    } else if (watched == m_bar) {
        if (event->type() == QEvent::Enter)
            set(std::nullopt, true, std::nullopt);
        else if (event->type() == QEvent::Leave)
            set(std::nullopt, false, std::nullopt);
    }
    // The events are only observed; the row and the bar still handle them.
    return QObject::eventFilter(watched, event);
}

} // namespace orvo
