/*
 * Shows one owner alert as a framed card whose look and behaviour are rebuilt from its inputs each
 * time they are set. The constructor creates the widgets once; setInputs then fills them, picks
 * between a plain footer and a link, and turns the whole frame into a button for schedule alerts
 * that have a callback. Clicks and keys on the frame arrive through an event filter, which asks
 * the same tappable test that styled it. Measuring and placing both go through the shared frame
 * size, so the height reported to the layout matches the frame drawn.
 */
#include "ui/chat/cards/owner_alert_card.h"

#include "ui/chat/cards/chat_card_parts.h"
#include "ui/design/icons.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

namespace {
constexpr int kAlertLinkMinHeight = 24;
} // namespace

// The first match wins, so the order of the tests is a priority. With push "queued" and sms
// "sent", the footer speaks of the queue and not of the text message.
std::optional<OwnerAlertFooter> ownerAlertFooter(const OwnerAlert &alert)
{
    if (alert.kind == u"schedule")
        return std::nullopt;
    if (alert.push == u"queued")
        return OwnerAlertFooter{QStringLiteral("Queued for your phone")};
    if (alert.sms == u"pending")
        return OwnerAlertFooter{QStringLiteral("Texting your phone…")};
    // A missing hint and an empty one both fall back to the general wording, so the sentence never
    // ends after "to".
    if (alert.sms == u"sent")
        return OwnerAlertFooter{alert.phoneHint && !alert.phoneHint->isEmpty()
                                    ? QStringLiteral("Texted to ") + *alert.phoneHint
                                    : QStringLiteral("Texted to your phone")};
    if (alert.sms == u"failed")
        return OwnerAlertFooter{QStringLiteral("The text to your phone didn't go through")};
    if (alert.sms == u"opted_out")
        return OwnerAlertFooter{QStringLiteral(
            "You turned off texts — reply START to the bot's number to turn them back on")};
    // Everything not matched above lands here, including an sms value this function does not know,
    // and it is the one footer that asks for the set-up link.
    return OwnerAlertFooter{QStringLiteral("Not sent to your phone: set up alerts"), true};
}

OwnerAlertCard::OwnerAlertCard(QWidget *parent) : QWidget(parent)
{
    m_frame = new QFrame(this);
    // The frame is a plain QFrame without a click signal, so its mouse and key events are caught
    // in eventFilter.
    m_frame->installEventFilter(this);
    QVBoxLayout *column =
        chat_cards::frameColumn(m_frame, design::Role::waitingForUser, u"notifications_active");
    // Found by the object name that frameColumn gives the icon label; if the two names drift apart
    // this is null and setInputs leaves the icon as it was.
    m_icon = m_frame->findChild<QLabel *>(QStringLiteral("chat-card-icon"));
    m_title =
        design::textLabel(QString(), design::TextRole::titleSmall, m_frame, "owner-alert-title");
    m_message =
        design::textLabel(QString(), design::TextRole::bodyMedium, m_frame, "owner-alert-message");
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_footer = design::textLabel(QString(), design::TextRole::bodySmall, m_frame,
                                 "owner-alert-footer", design::Role::muted);
    m_setUp = new QPushButton(m_frame);
    m_setUp->setObjectName(QStringLiteral("owner-alert-set-up"));
    m_setUp->setFlat(true);
    m_setUp->setCursor(Qt::PointingHandCursor);
    m_setUp->setMinimumHeight(kAlertLinkMinHeight);
    m_setUp->setAccessibleDescription(QStringLiteral("Link"));
    m_setUp->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; background: transparent; "
                       "color: %1; text-decoration: underline; text-align: left; }")
            .arg(design::cssColor(design::Role::accent)));
    column->addWidget(m_title);
    column->addWidget(m_message);
    column->addWidget(m_footer);
    column->addWidget(m_setUp, 0, Qt::AlignLeft);
    // The callback is looked up at click time, so inputs set later take effect without connecting
    // again.
    connect(m_setUp, &QPushButton::clicked, this, [this] {
        if (m_inputs.onOpenAlertSettings)
            m_inputs.onOpenAlertSettings();
    });
}

void OwnerAlertCard::setInputs(OwnerAlertCardInputs inputs)
{
    m_inputs = std::move(inputs);
    // Refers to the stored inputs, because the parameter has been moved from.
    const OwnerAlert &alert = m_inputs.alert;
    if (m_icon) {
        const QStringView symbol = alert.kind == u"schedule" ? u"repeat" : u"notifications_active";
        m_icon->setPixmap(
            design::icon(symbol, design::color(design::Role::waitingForUser), chat_cards::iconSize)
                .pixmap(chat_cards::iconSize));
    }
    m_title->setText(alert.title);
    m_message->setText(alert.message);
    const std::optional<OwnerAlertFooter> footer = ownerAlertFooter(alert);
    // The footer text appears in just one of two widgets: the button when there is something to
    // open, otherwise the label. The other is hidden and emptied.
    const bool link = footer && footer->setUpLink && m_inputs.onOpenAlertSettings;
    m_setUp->setVisible(link);
    m_setUp->setText(link ? footer->text : QString());
    m_setUp->setAccessibleName(link ? footer->text : QString());
    m_footer->setVisible(footer && !link);
    m_footer->setText(footer && !link ? footer->text : QString());

    const bool tappable = isTappable();
    // The object name follows the state, so a lookup by name must expect it to change when new
    // inputs arrive.
    m_frame->setObjectName(tappable ? QStringLiteral("owner-alert-open-scheduled")
                                    : QStringLiteral("owner-alert-card-") + alert.alertId);
    m_frame->setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Without focus the frame would get no key presses, so keyboard activation depends on this
    // policy.
    m_frame->setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
    QStringList name{alert.title, alert.message};
    if (footer)
        name.append(footer->text);
    m_frame->setAccessibleName(name.join(QStringLiteral(", ")));
    m_frame->setAccessibleDescription(tappable ? QStringLiteral("Opens the scheduled tasks")
                                               : QString());
    // New text can change the frame's size while the card keeps its own, in which case no resize
    // event would come to place it. The parent layout is then told to measure again before
    // listeners hear of the change.
    chat_cards::placeFrame(m_frame, this);
    updateGeometry();
    emit contentChanged();
}

bool OwnerAlertCard::isTappable() const
{
    return m_inputs.alert.kind == u"schedule" && bool(m_inputs.onOpenScheduledTasks);
}

// Uses the same measure as placeFrame. For a width of 800 and a natural width of 600, the frame is
// 560 wide and the height is the one needed at 560.
int OwnerAlertCard::heightForWidth(int width) const
{
    return chat_cards::frameSizeIn(m_frame, width).height();
}

QSize OwnerAlertCard::sizeHint() const
{
    return chat_cards::frameSizeIn(m_frame, chat_cards::maxWidth);
}

void OwnerAlertCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    chat_cards::placeFrame(m_frame, this);
}

bool OwnerAlertCard::eventFilter(QObject *watched, QEvent *event)
{
    // Events of a frame that is not tappable pass through untouched.
    if (watched == m_frame && isTappable()) {
        // Qt sends the release to the widget that took the press even if the pointer has left it,
        // so the position test lets the user cancel by dragging off the frame.
        const bool click =
            event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton &&
            m_frame->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint());
        const bool key = event->type() == QEvent::KeyPress &&
                         (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return ||
                          static_cast<QKeyEvent *>(event)->key() == Qt::Key_Enter ||
                          static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space);
        if (click || key) {
            // The call may rebuild the chat and take this card away.
            const std::function<void()> open = m_inputs.onOpenScheduledTasks;
            // Runs the local copy, which outlives the card's inputs if the card is destroyed;
            // nothing after this call reads a member.
            open();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvo
