/*
 * Shows a button with a badge for the inbox and runs the panel opened from it. refresh() derives
 * the button's look from the inbox and from m_open, and runs on new inputs, on the inbox's changed
 * signal and as the panel opens and closes. open() is a coroutine covering one whole visit: it
 * puts the panel on a window-wide overlay, waits for a choice or a dismissal, tears the overlay
 * down and then opens the chosen item. The inbox's generation is noted at the start and checked
 * after each wait, so an item picked under one generation is not acted on under another.
 */
#include "ui/attention/attention_launcher.h"

#include "core/clock.h"
#include "core/completion.h"
#include "core/ignored_failure.h"
#include "services/attention/attention_inbox.h"
#include "ui/attention/attention_metrics.h"
#include "ui/attention/attention_panel.h"
#include "ui/attention/attention_rules.h"
#include "ui/design/controls.h"
#include "ui/design/expandable_button.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/widgets/transient_notice.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace orvo {
namespace {

// A push button sizes itself from its own text; this one carries its text and badge as labels in
// a layout, so it asks for what that layout needs. Otherwise a size taken before the labels were
// styled sticks, and the labels are cut ("Neec 3").
class LabelledButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    // expandedTo() takes the larger value in each direction: a button hint of 30 by 36 and labels
    // needing 120 by 20 give 120 by 36.
    QSize sizeHint() const override { return QPushButton::sizeHint().expandedTo(labelsSize()); }
    QSize minimumSizeHint() const override
    {
        return QPushButton::minimumSizeHint().expandedTo(labelsSize());
    }

private:
    // Without a layout this is an invalid size of -1 by -1, which leaves the button's own hint as
    // it is.
    QSize labelsSize() const { return layout() ? layout()->totalMinimumSize() : QSize(); }
};

namespace alm = design::metrics::attention;

// The window-wide layer the panel sits on: transparent, and a click on it (outside the panel)
// closes the panel with no result. It follows the window's size.
class AttentionOverlay : public QWidget {
public:
    AttentionOverlay(QWidget *window, std::function<void()> onDismiss)
        : QWidget(window), m_onDismiss(std::move(onDismiss))
    {
        setObjectName(QStringLiteral("attention-overlay"));
        setAccessibleName(QStringLiteral("Dismiss"));
        setGeometry(window->rect());
        // The overlay is a child of the window and gets no resize event when the window changes
        // size, so it watches the window's events instead.
        window->installEventFilter(this);
    }

    std::function<void()> onResized;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            // The overlay is resized before onResized runs, because the callback places the panel
            // by the overlay's new size.
            setGeometry(parentWidget()->rect());
            if (onResized)
                onResized();
        }
        // The event is watched, not consumed, so the window still handles its own resize.
        return false;
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepting the press stops it from travelling on to the window underneath.
        event->accept();
        if (m_onDismiss)
            m_onDismiss();
    }

private:
    std::function<void()> m_onDismiss;
};

} // namespace

AttentionLauncher::AttentionLauncher(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("attention-launcher"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new LabelledButton(this);
    m_button->setObjectName(QStringLiteral("attention-launcher-button"));
    design::setVariant(m_button, design::Variant::outlinedButton);
    auto *inside = new QHBoxLayout(m_button);
    inside->setContentsMargins(design::metrics::buttonPaddingHorizontal, 0,
                               design::metrics::buttonPaddingHorizontal, 0);
    inside->setSpacing(alm::badgeGap);
    m_text = new QLabel(QStringLiteral("Needs you"), m_button);
    // The labels cover the button's face; letting the mouse through them makes a click on the text
    // or the badge reach the button.
    m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
    design::applyTextStyle(m_text, design::TextRole::buttonLabel);
    inside->addWidget(m_text);
    m_badge = new QLabel(m_button);
    m_badge->setObjectName(QStringLiteral("attention-launcher-badge"));
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    design::applyTextStyle(m_badge, design::TextRole::buttonLabel);
    QPalette palette = m_badge->palette();
    palette.setColor(QPalette::WindowText, design::color(design::Role::accent));
    m_badge->setPalette(palette);
    inside->addWidget(m_badge);
    layout->addWidget(m_button);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on to its end
    // without an owner.
    connect(m_button, &QPushButton::clicked, this, [this] { open(); });
    refresh();
}

AttentionLauncher::~AttentionLauncher()
{
    // The panel's parent is the overlay. Deleting it completes the wait in a running open(), which
    // then finds its launcher gone and returns without touching it.
    if (m_panel)
        m_panel->parentWidget()->deleteLater();
}

AttentionPanel *AttentionLauncher::panel() const
{
    return m_panel;
}

void AttentionLauncher::setInputs(AttentionLauncherInputs inputs)
{
    m_inputs = std::move(inputs);
    // The signal is rewired only for a different inbox. A running open() keeps the inbox and
    // callback it started with, so new inputs take effect at the next opening.
    if (m_inbox != m_inputs.inbox) {
        disconnect(m_inboxConnection);
        m_inbox = m_inputs.inbox;
        if (m_inbox)
            m_inboxConnection =
                connect(m_inbox, &AttentionInbox::changed, this, &AttentionLauncher::refresh);
    }
    refresh();
}

void AttentionLauncher::refresh()
{
    // No inbox gives no badge, just like an inbox for which the rules return none.
    const std::optional<AttentionBadge> badge =
        m_inbox ? attention_rules::badge(AttentionInboxStatus::of(*m_inbox)) : std::nullopt;
    m_badge->setVisible(badge.has_value());
    m_badge->setText(badge ? badge->text : QString());
    m_button->setAccessibleName(badge ? QStringLiteral("Needs you, ") + badge->accessibleLabel
                                      : QStringLiteral("Needs you"));
    m_button->setStyleSheet(m_open ? QStringLiteral("QPushButton { background-color: %1; }")
                                         .arg(design::cssColor(design::Role::navigationIndicator))
                                   : QString());
    m_button->setProperty("expanded", m_open);
    design::setExpanded(m_button, m_open);
    // Measured after the badge's text and visibility are set, so the minimum width follows the
    // badge as it appears, grows or goes.
    const int hint = m_button->layout()->sizeHint().width();
    m_button->setMinimumWidth(hint);
}

QPointF AttentionLauncher::anchorIn(QWidget *overlay) const
{
    if (!isVisible() || m_button->width() <= 0 || overlay->width() <= 0)
        return attention_rules::fallbackAnchor(overlay->size());
    // The bottom right corner of the button in window coordinates, which are also the overlay's
    // because it covers the window from its origin. A button of 100 by 36 at (700, 10) gives (800,
    // 46).
    return m_button->mapTo(overlay->parentWidget(), QPointF(m_button->width(), m_button->height()));
}

QCoro::Task<> AttentionLauncher::open()
{
    QWidget *root = window();
    // m_open is set before the first wait, so a second press or an outside call while the panel is
    // up ends here.
    if (m_open || !m_inbox || !root)
        co_return;
    // The launcher and the inbox can both be destroyed while the coroutine is suspended, hence the
    // guarded pointers, tested again after each wait.
    const QPointer<AttentionLauncher> self(this);
    const QPointer<AttentionInbox> inbox = m_inbox;
    const int generation = inbox->generation();
    // A copy held by the coroutine, so the callable stays alive while its own task runs even if
    // setInputs() replaces the original.
    const std::function<QCoro::Task<>(InboxItem)> onOpenItem = m_inputs.onOpenItem;
    Clock *clock = m_inputs.clock ? m_inputs.clock : &Clock::system();

    // Each ending of the panel reports here: a chosen item completes it with that item, while a
    // click on the overlay, the close callback and the overlay's destruction complete it with
    // nothing.
    Completion<std::optional<InboxItem>> closed;
    const QPointer<AttentionOverlay> overlay =
        new AttentionOverlay(root, [closed] { closed.complete(std::nullopt); });
    // The window or the launcher may go first; the wait ends with them.
    QObject::connect(overlay, &QObject::destroyed, [closed] { closed.complete(std::nullopt); });
    const QPointF anchor = anchorIn(overlay);
    m_open = true;
    refresh();
    inbox->refresh();

    auto *panel =
        new AttentionPanel({inbox, [closed](const InboxItem &item) { closed.complete(item); },
                            [closed] { closed.complete(std::nullopt); }, generation},
                           overlay);
    auto *shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(2 * alm::panelElevation);
    shadow->setOffset(0, alm::panelElevation / 2);
    shadow->setColor(design::color(design::Role::background, 0.6));
    panel->setGraphicsEffect(shadow);
    m_panel = panel;
    AttentionOverlay *layer = overlay;
    // Stored in the overlay itself, so the plain pointers suffice: the closure goes with the
    // overlay, and the panel is its child.
    const auto place = [layer, panel, anchor] {
        panel->setGeometry(attention_rules::panelGeometry(layer->size(), anchor));
    };
    // Placed before it is shown, so the panel does not appear in one spot and then jump.
    place();
    overlay->onResized = place;
    overlay->show();
    overlay->raise();
    // Gives the panel the keyboard, which is how Escape reaches it.
    panel->setFocus();
    if (QAccessible::isActive()) {
        QAccessibleEvent expanded(m_button, QAccessible::StateChanged);
        QAccessible::updateAccessibility(&expanded);
    }

    QCoro::Task<std::optional<InboxItem>> waiting = closed.wait();
    const std::optional<InboxItem> chosen = co_await std::move(waiting);
    // Deleted later, as the completion may have come from a handler of the overlay or the panel
    // that is still running.
    if (overlay)
        overlay->deleteLater();
    if (!self)
        co_return;
    m_open = false;
    refresh();
    // An item is dropped if the inbox has moved on meanwhile: with generation 4 at opening and 5
    // at closing, the choice belongs to a list that no longer applies.
    if (!chosen || !inbox || inbox->generation() != generation || !onOpenItem)
        co_return;
    try {
        QCoro::Task<> opening = onOpenItem(*chosen);
        co_await std::move(opening);
    } catch (...) {
        // The checks are repeated because opening the item was another wait. A failure is shown
        // only if the launcher is still there and the generation is unchanged.
        if (self && inbox && inbox->generation() == generation)
            showTransientNotice(self->window(),
                                QStringLiteral("Couldn’t open this item. Refresh and try again."),
                                alm::noticeMillis, alm::noticeBottom, clock);
        else
            ignoreFailure("opening an inbox item of an earlier account");
    }
}

} // namespace orvo
