/*
 * Loads, shows and changes how independently one bot acts. The first show event starts load, and a
 * pick in the combo box starts change, which displays the pick at once and then settles on the
 * value the callback returns or goes back to the earlier one. Both end in render, which rebuilds
 * the body from m_autonomy, m_error and m_saving. The card may be destroyed while a callback is
 * awaited, so both coroutines check a QPointer before touching members again.
 */
#include "ui/bot_cards/bot_autonomy_card.h"

#include "ui/bot_cards/bot_card_parts.h"
#include "ui/chat/details/details_parts.h"
#include "ui/design/progress_indicator.h"
#include "ui/home/home_tasks.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>

namespace orvo {
namespace {

// Each pair holds the stored value and its label. Order matters: render falls back to index 1,
// "Balanced", for a value not listed here.
const QList<std::pair<QString, QString>> kAutonomyChoices = {
    {QStringLiteral("cautious"), QStringLiteral("Cautious")},
    {QStringLiteral("balanced"), QStringLiteral("Balanced")},
    {QStringLiteral("autonomous"), QStringLiteral("Autonomous")},
};

} // namespace

// Any value other than the two tested gets the balanced wording, which agrees with render's
// fallback choice.
QString autonomyExplanation(const QString &value, const QString &botName)
{
    if (value == QLatin1String("cautious"))
        return botName + QStringLiteral(" replies on its own only in conversations it started or "
                                        "that are clearly within its job, and asks you about new "
                                        "people and anything else.");
    if (value == QLatin1String("autonomous"))
        return botName + QStringLiteral(" handles replies, scheduling and routine requests itself. "
                                        "It asks you only before paying, agreeing to terms, "
                                        "sharing private details, or answering something "
                                        "suspicious.");
    return botName + QStringLiteral(" handles ordinary conversations itself, including with new "
                                    "people. It asks you before committing you, sharing private "
                                    "details, going beyond its instructions, or answering "
                                    "something suspicious.");
}

// With neither a value nor an error yet, this first render shows the progress bar; loading waits
// until the card is shown.
BotAutonomyCard::BotAutonomyCard(BotPtr bot, AutonomyLoader load, AutonomyChange change,
                                 QWidget *parent)
    : QWidget(parent), m_bot(std::move(bot)), m_load(std::move(load)), m_change(std::move(change))
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    render();
}

void BotAutonomyCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events repeat whenever the card is hidden and shown again. The flag is set before
    // loading starts, so there is one load per card, even after a failure.
    if (m_started)
        return;
    m_started = true;
    home_tasks::detach(load(), "loading a bot's autonomy");
}

QCoro::Task<> BotAutonomyCard::load()
{
    QPointer<BotAutonomyCard> self(this);
    try {
        // Thrown inside the try so that a missing loader ends in the same error message as a
        // failed load.
        if (!m_load)
            throw std::runtime_error("no autonomy loader");
        QCoro::Task<QString> loading = m_load(m_bot->id);
        QString value = co_await std::move(loading);
        if (!self)
            co_return;
        m_autonomy = std::move(value);
    } catch (...) {
        if (!self)
            co_return;
        m_error = chat_details::failureMessage(
            std::current_exception(), QStringLiteral("The autonomy setting could not be loaded."));
    }
    render();
}

QCoro::Task<> BotAutonomyCard::change(QString value)
{
    // `activated` also fires when the current item is picked again, so an equal value is dropped
    // here, as is a pick made during a save.
    if (value.isEmpty() || value == m_autonomy || m_saving)
        co_return;
    QPointer<BotAutonomyCard> self(this);
    // Kept for the rollback. With "cautious" held and "autonomous" picked, the card shows
    // Autonomous, disabled, while saving; a failure brings Cautious back together with the error.
    const std::optional<QString> previous = m_autonomy;
    m_autonomy = value;
    m_saving = true;
    m_error.reset();
    render();
    try {
        if (!m_change)
            throw std::runtime_error("no autonomy change");
        QCoro::Task<QString> saving = m_change(m_bot->id, value);
        QString held = co_await std::move(saving);
        if (!self)
            co_return;
        // The callback's answer wins over the pick, so the card follows it even if the two differ.
        m_autonomy = std::move(held);
    } catch (...) {
        if (!self)
            co_return;
        // Whatever failed, the card shows what the server held before rather than the pick.
        m_autonomy = previous;
        // The revision is part of the combo box's object name. Going from 0 to 1 turns
        // "bot-autonomy-cautious-0" into "bot-autonomy-cautious-1", so the box after a rollback
        // has a new name despite its old value.
        ++m_revision;
        m_error = chat_details::failureMessage(
            std::current_exception(), QStringLiteral("The autonomy setting could not be changed."));
    }
    m_saving = false;
    render();
}

void BotAutonomyCard::render()
{
    // Must be read before the body is replaced, since the focused widget may be inside the old
    // body.
    const bool focused = isAncestorOf(QApplication::focusWidget());
    QVBoxLayout *column =
        bot_cards::replaceBody(m_column, m_body, "bot-autonomy", QStringLiteral("AUTONOMY"));
    QWidget *body = m_body;
    // An error also ends the progress bar, so a failed load shows the warning alone.
    if (!m_autonomy && !m_error)
        column->addWidget(design::thinProgressBar(body, "bot-autonomy-progress"));
    QComboBox *choice = nullptr;
    if (m_autonomy) {
        column->addWidget(new QLabel(QStringLiteral("Calls, texts and email"), body));
        choice = new QComboBox(body);
        choice->setObjectName(
            QStringLiteral("bot-autonomy-%1-%2").arg(*m_autonomy).arg(m_revision));
        choice->setAccessibleName(QStringLiteral("Calls, texts and email"));
        for (const auto &[value, label] : kAutonomyChoices)
            choice->addItem(label, value);
        const int index = choice->findData(*m_autonomy);
        // findData gives -1 for an unlisted value, which would leave the box blank; index 1 is
        // selected instead.
        choice->setCurrentIndex(index >= 0 ? index : 1);
        choice->setEnabled(!m_saving);
        QPointer<BotAutonomyCard> self(this);
        // `activated` reports user picks and not setCurrentIndex. The picked value is copied out
        // before change runs, because change renders at once and builds a new combo box.
        connect(choice, &QComboBox::activated, this, [self, choice](int picked) {
            if (self)
                home_tasks::detach(self->change(choice->itemData(picked).toString()),
                                   "changing a bot's autonomy");
        });
        column->addWidget(choice);
        column->addWidget(bot_cards::line(autonomyExplanation(*m_autonomy, m_bot->name), body,
                                          "bot-autonomy-explanation", bot_cards::Tone::muted));
    }
    if (m_error)
        column->addWidget(bot_cards::warning(*m_error, body, "bot-autonomy-error"));
    // Returns the focus only if the card held it before; a box disabled during a save could not
    // accept it.
    if (focused && choice && choice->isEnabled())
        choice->setFocus(Qt::OtherFocusReason);
}

} // namespace orvo
