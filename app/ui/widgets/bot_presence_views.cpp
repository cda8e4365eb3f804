/*
 * Finds the presence data that applies to a widget and shows it as a label with a dot or as a dot
 * on an avatar. A BotPresenceScope hangs below a host widget as a child object and serves the
 * views inside that host. Each view has a BotPresenceScopeWatch, which looks up the nearest scope
 * and calls the view's refresh() when the snapshot changes or another scope takes over. refresh()
 * reads the presence anew through the watch, so the callback carries no data. Both views delete
 * their watch in their own destructor, before their members go.
 */
#include "ui/widgets/bot_presence_views.h"

#include "ui/widgets/bot_avatar_metrics.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>

#include <QPainter>
#include <cmath>

namespace orvo {

namespace metrics = design::metrics::botPresence;

namespace {

BotPresence presenceIn(const BotPresenceScopeWatch &watch, const QString &botId)
{
    const BotPresenceScope *scope = watch.scope();
    return scope ? scope->presenceFor(botId) : BotPresence(BotPresenceState::unknown);
}

// fromRgba() keeps the alpha of the ARGB value; constructing a QColor from the number would make
// it opaque.
QColor presenceColor(const BotPresence &presence)
{
    return QColor::fromRgba(presence.colorValue());
}

// "Ada: Working", or the label alone without a name.
QString namedLabel(const std::optional<QString> &name, const BotPresence &presence)
{
    return name ? *name + QStringLiteral(": ") + presence.label() : presence.label();
}

// Gives "Bot status for Ada: Working", or "Bot status: Working" without a name.
QString statusDescription(const std::optional<QString> &name, const BotPresence &presence)
{
    return name ? QStringLiteral("Bot status for ") + namedLabel(name, presence)
                : QStringLiteral("Bot status: ") + presence.label();
}

} // namespace

// The host as QObject parent does two jobs: it deletes the scope with itself, and it is where
// maybeOf() finds it.
BotPresenceScope::BotPresenceScope(BotPresenceSnapshot *snapshot, QWidget *host)
    : QObject(host), m_snapshot(snapshot)
{}

// Starts at the view itself and climbs, so the innermost scope wins. Searching direct children
// only keeps a scope that belongs to a sibling or a nested widget from being taken for an
// ancestor's.
BotPresenceScope *BotPresenceScope::maybeOf(const QWidget *view)
{
    for (const QWidget *widget = view; widget; widget = widget->parentWidget()) {
        if (auto *scope =
                widget->findChild<BotPresenceScope *>(QString(), Qt::FindDirectChildrenOnly))
            return scope;
    }
    return nullptr;
}

BotPresence BotPresenceScope::presenceFor(const QString &botId) const
{
    return m_snapshot ? m_snapshot->presenceFor(botId) : BotPresence(BotPresenceState::unknown);
}

QMap<QString, Instant> BotPresenceScope::latestReplies() const
{
    return m_snapshot ? m_snapshot->latestReplies() : QMap<QString, Instant>();
}

std::optional<QString> BotPresenceScope::selectedBotId() const
{
    return m_snapshot ? m_snapshot->selectedBotId() : std::nullopt;
}

bool BotPresenceScope::appInForeground() const
{
    // Without a snapshot the app counts as being in the background.
    return m_snapshot && m_snapshot->appInForeground();
}

// Calls rewire() and not refresh(), because the views create their watch in their initializer
// list: a callback now would run refresh() before m_watch is set.
BotPresenceScopeWatch::BotPresenceScopeWatch(QWidget *view, std::function<void()> changed)
    : QObject(view), m_view(view), m_changed(std::move(changed))
{
    view->installEventFilter(this);
    // The view reads the first scope itself once it is built; only later changes are news.
    rewire();
}

void BotPresenceScopeWatch::refresh()
{
    if (rewire())
        m_changed();
}

// Returns whether the nearest scope is a different one and leaves telling the view to the caller.
// With the same scope the connections stay as they are, so repeated Show events don't add more.
bool BotPresenceScopeWatch::rewire()
{
    BotPresenceScope *found = BotPresenceScope::maybeOf(m_view);
    if (found == m_scope)
        return false;
    // The old scope's connections go before the new ones are stored; otherwise the view would keep
    // hearing from a snapshot it no longer reads. Disconnecting an empty connection does nothing.
    disconnect(m_snapshotConnection);
    disconnect(m_scopeConnection);
    m_snapshotConnection = {};
    m_scopeConnection = {};
    m_scope = found;
    if (!found)
        return true;
    if (BotPresenceSnapshot *snapshot = found->snapshot())
        m_snapshotConnection =
            connect(snapshot, &BotPresenceSnapshot::changed, this, [this] { m_changed(); });
    // A scope that goes away leaves the view to the next one above it, or to none.
    m_scopeConnection = connect(found, &QObject::destroyed, this, [this] {
        m_scope = nullptr;
        m_snapshotConnection = {};
        rewire();
        // Called whatever rewire() returned: with no scope left it finds null, equal to the
        // m_scope cleared above, and reports no change, yet the view must fall back to unknown.
        m_changed();
    });
    return true;
}

// ParentChange arrives once the new parent is in place, so the lookup climbs the new chain. Qt
// sends it only to the widget that was moved, so after a move of an ancestor it is the next Show
// that looks again. The event itself is passed on.
bool BotPresenceScopeWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view &&
        (event->type() == QEvent::ParentChange || event->type() == QEvent::Show))
        refresh();
    return QObject::eventFilter(watched, event);
}

BotPresenceLabel::BotPresenceLabel(QWidget *parent)
    : QWidget(parent), m_watch(new BotPresenceScopeWatch(this, [this] { refresh(); }))
{
    setFont(design::font(metrics::labelText()));
    // Maximum lets a layout make the label narrower than its hint, when the text is elided, but
    // not wider.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    refresh();
}

// The watch goes first, so that no late notification reaches a half-destroyed view.
BotPresenceLabel::~BotPresenceLabel()
{
    delete m_watch;
}

void BotPresenceLabel::setInputs(const BotPresenceLabelInputs &inputs)
{
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    refresh();
}

QString BotPresenceLabel::text() const
{
    return namedLabel(m_inputs.name, m_presence);
}

void BotPresenceLabel::refresh()
{
    const BotPresence presence = presenceIn(*m_watch, m_inputs.botId);
    const QString description = statusDescription(m_inputs.name, presence);
    const bool grew = text() != namedLabel(m_inputs.name, presence);
    m_presence = presence;
    // Set only when it differs, to avoid needless accessibility updates.
    if (accessibleName() != description)
        setAccessibleName(description);
    if (grew)
        updateGeometry();
    update();
}

QSize BotPresenceLabel::sizeHint() const
{
    const QFontMetrics measure(font());
    // The rounded advance may fall short of the shaped text by a fraction of a pixel, and eliding
    // to it would cut the label ("Worki…") although there is room for all of it.
    const int textWidth = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
    const int width = metrics::labelDot + metrics::labelGap + textWidth;
    return {width, std::max(metrics::labelDot, measure.height())};
}

// The label may shrink to its dot; the colour still tells the state then.
QSize BotPresenceLabel::minimumSizeHint() const
{
    return {metrics::labelDot, sizeHint().height()};
}

void BotPresenceLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = presenceColor(m_presence);
    // Divided as a double, so an odd difference in height centres the dot on a half pixel instead
    // of shifting it.
    const double dotTop = (height() - metrics::labelDot) / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, dotTop, metrics::labelDot, metrics::labelDot));

    const int textLeft = metrics::labelDot + metrics::labelGap;
    // At the minimum width the text would start beyond the right edge, so its width is held at 0
    // instead of going negative.
    const QRect textArea(textLeft, 0, std::max(0, width() - textLeft), height());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, textArea.width());
    // Needed for the text to appear at all, since the dot was drawn with no pen.
    painter.setPen(color);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// The ringed dot in a presence avatar's corner.
class BotPresenceStatusDot : public QWidget {
public:
    explicit BotPresenceStatusDot(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(metrics::statusDot, metrics::statusDot);
    }

    void setColors(const QColor &ring, const QColor &presence)
    {
        if (ring == m_ring && presence == m_presence)
            return;
        m_ring = ring;
        m_presence = presence;
        update();
    }

protected:
    // Draws a full disc in the ring colour and a smaller one over it, so the ring is the rim left
    // uncovered, statusDotRing wide.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_ring);
        painter.drawEllipse(QRectF(rect()));
        const double inset = metrics::statusDotRing;
        painter.setBrush(m_presence);
        painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }

private:
    QColor m_ring;
    QColor m_presence;
};

// `avatar` must not be null: it is reparented here, which makes this widget its owner, and its
// size is read at once.
BotPresenceAvatar::BotPresenceAvatar(QWidget *avatar, QWidget *parent)
    : QWidget(parent), m_avatar(avatar), m_dot(new BotPresenceStatusDot(this)),
      m_watch(new BotPresenceScopeWatch(this, [this] { refresh(); }))
{
    m_avatar->setParent(this);
    // The dot was created before the avatar became a child, so it would otherwise lie underneath
    // it.
    m_dot->raise();
    followAvatarSize();
    refresh();
}

BotPresenceAvatar::~BotPresenceAvatar()
{
    delete m_watch;
}

QWidget *BotPresenceAvatar::dot() const
{
    return m_dot;
}

void BotPresenceAvatar::setInputs(const BotPresenceAvatarInputs &inputs)
{
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    refresh();
}

// Presence changes only the dot's name, texts and colours. The size follows the avatar, so no new
// layout is needed.
void BotPresenceAvatar::refresh()
{
    m_presence = presenceIn(*m_watch, m_inputs.botId);
    m_dot->setObjectName(QStringLiteral("bot-presence-dot-") + m_inputs.botId);
    m_dot->setToolTip(m_inputs.name + QStringLiteral(" \u00B7 ") + m_presence.label());
    m_dot->setAccessibleName(statusDescription(m_inputs.name, m_presence));
    m_dot->setColors(m_inputs.ringColor, presenceColor(m_presence));
}

QSize BotPresenceAvatar::sizeHint() const
{
    const QSize hint = m_avatar->sizeHint();
    return hint.isValid() ? hint : m_avatar->size();
}

void BotPresenceAvatar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

bool BotPresenceAvatar::event(QEvent *event)
{
    // The avatar asks its parent for a new layout when its size input changes.
    if (event->type() == QEvent::LayoutRequest)
        followAvatarSize();
    return QWidget::event(event);
}

void BotPresenceAvatar::followAvatarSize()
{
    // A plain widget of a fixed size has no size hint of its own.
    const QSize hint = m_avatar->sizeHint();
    setFixedSize(hint.isValid() ? hint : m_avatar->size());
    // setFixedSize() brings a resize event only if the size really changes, so the children are
    // placed here as well.
    placeChildren();
}

void BotPresenceAvatar::placeChildren()
{
    m_avatar->setGeometry(rect());
    // Puts the dot flush in the bottom right corner: a 12 pixel dot on a 40 pixel avatar would
    // start at 28, 28.
    m_dot->move(width() - metrics::statusDot, height() - metrics::statusDot);
}

} // namespace orvo
