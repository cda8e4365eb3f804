/*
 * Shows the call with one bot as a small card and passes the two button presses on to the call
 * controller. The constructor builds the widgets once; after that each changed signal runs update,
 * which decides whether the card shows and then renews only the avatar and icon whose remembered
 * state differs. A press does not alter the card directly: the look follows from the controller's
 * next signal. The full status line stays in m_statusText, so that elide can cut it afresh when
 * the width changes.
 */
#include "ui/voice/voice_call_floating_card.h"

#include "core/ignored_failure.h"
#include "services/voice/voice_call_controller.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/voice/calls_format.h"
#include "ui/voice/voice_metrics.h"
#include "ui/widgets/bot_avatar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

namespace vm = design::metrics::voiceCard;

// The task is moved into this coroutine's own frame, so it lives on after the click handler has
// dropped the returned task. Nobody awaits that result, so a failure has to be caught here.
QCoro::Task<> pressQuietly(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        ignoreFailure("pressing a button of the call card");
    }
}

QToolButton *cardButton(const char *key, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(key));
    design::setVariant(button, design::Variant::iconButton);
    button->setIconSize(QSize(vm::iconSize, vm::iconSize));
    button->setFixedSize(vm::buttonSize, vm::buttonSize);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// An icon button has no text of its own, so the label serves both as tooltip and as the name that
// assistive tools read.
void nameButton(QToolButton *button, const QString &label)
{
    button->setToolTip(label);
    button->setAccessibleName(label);
}

} // namespace

VoiceCallFloatingCard::VoiceCallFloatingCard(Bot bot, VoiceCallController *controller,
                                             QWidget *parent, Clock *clock)
    : QWidget(parent), m_bot(std::move(bot)), m_controller(controller)
{
    setObjectName(QStringLiteral("call-card"));
    setAccessibleName(QStringLiteral("Voice call with ") + m_bot.name);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("call-card-body"));
    design::setVariant(m_content, design::Variant::card);
    m_content->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(m_content);

    auto *row = new QHBoxLayout(m_content);
    row->setContentsMargins(vm::padding, vm::padding, vm::padding, vm::padding);
    row->setSpacing(vm::gap);
    m_avatar = new BotAvatar(m_content, clock);
    // The last input is the speaking flag. It starts false like m_speaking, so update sends inputs
    // again only when that flag changes.
    m_avatar->setInputs({m_bot, vm::avatarSize, false, true, false});
    row->addWidget(m_avatar);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_name = new QLabel(m_content);
    m_name->setObjectName(QStringLiteral("call-card-name"));
    design::applyTextStyle(m_name, design::TextRole::titleSmall);
    m_status = new QLabel(m_content);
    m_status->setObjectName(QStringLiteral("call-card-status"));
    design::applyTextStyle(m_status, design::TextRole::bodySmall);
    // With the horizontal hint ignored, a long name or status cannot widen the card; the labels
    // take what the row leaves and elide fits the text to it.
    for (QLabel *label : {m_name, m_status})
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_name);
    texts->addWidget(m_status);
    row->addLayout(texts, 1);
    m_microphone = cardButton("call-card-microphone", m_content);
    m_end = cardButton("call-card-end", m_content);
    m_end->setIcon(
        design::icon(u"call_end", design::color(design::Role::destructive), vm::iconSize));
    nameButton(m_end, QStringLiteral("End call"));
    row->addWidget(m_microphone);
    row->addWidget(m_end);

    connect(m_microphone, &QToolButton::clicked, this, [this] {
        if (m_controller)
            pressQuietly(m_controller->toggleMute());
    });
    connect(m_end, &QToolButton::clicked, this, [this] {
        if (m_controller)
            pressQuietly(m_controller->end());
    });
    if (m_controller)
        connect(m_controller, &VoiceCallController::changed, this, &VoiceCallFloatingCard::update);
    m_mutedIcon = true; // so that the first update sets the icon
    update();
}

// minimumSizeHint returns the same value, so while no call shows a layout may give the card no
// room at all.
QSize VoiceCallFloatingCard::sizeHint() const
{
    if (!m_showing)
        return QSize(0, 0);
    return QSize(vm::maxWidth, m_content->sizeHint().height());
}

void VoiceCallFloatingCard::update()
{
    VoiceCallController *call = m_controller;
    const bool showing = call && call->activeBotId() == m_bot.id;
    if (showing != m_showing) {
        m_showing = showing;
        m_content->setVisible(showing);
        // sizeHint depends on m_showing, so the surrounding layout has to ask for it again.
        updateGeometry();
    }
    if (!showing)
        return;
    const bool hasClient = call->hasMediaClient();
    const bool ending = call->isEnding();
    // The agent's state counts only with a media client and before an end begins; otherwise the
    // avatar rests.
    const bool speaking =
        hasClient && !ending && call->agentState() == VoiceCallAgentState::speaking;
    if (speaking != m_speaking) {
        m_speaking = speaking;
        m_avatar->setInputs({m_bot, vm::avatarSize, false, true, speaking});
    }
    const bool muted = call->isMuted();
    if (muted != m_mutedIcon) {
        m_mutedIcon = muted;
        m_microphone->setIcon(design::icon(muted ? u"mic_off" : u"mic",
                                           design::color(design::Role::text), vm::iconSize));
        nameButton(m_microphone,
                   muted ? QStringLiteral("Unmute microphone") : QStringLiteral("Mute microphone"));
    }
    // Muting needs a media client, and a change under way blocks a second press. Hanging up needs
    // neither, so a call can be ended before its media client exists.
    m_microphone->setEnabled(hasClient && !ending && !call->isChangingMute());
    m_end->setEnabled(!ending);
    // Integer division drops the part of a second: 65999 milliseconds count as 65 seconds.
    m_statusText = call->statusLabel(m_bot.name) + QStringLiteral(" · ") +
                   calls_format::formatDuration(call->elapsedMillis() / 1000);
    elide();
}

void VoiceCallFloatingCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elide();
}

// Both lines keep to one line, cut with an ellipsis.
void VoiceCallFloatingCard::elide()
{
    const auto fit = [](QLabel *label, const QString &text) {
        const int width = std::max(0, label->width());
        const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, width);
        // Setting the text only when it differs avoids needless layout work on each tick of the
        // running time.
        if (label->text() != shown)
            label->setText(shown);
        // Assistive tools get the whole text even when the visible one is cut.
        label->setAccessibleName(text);
    };
    fit(m_name, m_bot.name);
    fit(m_status, m_statusText);
}

} // namespace orvo
