// The saved-sends review: sends whose delivery was never confirmed keep their write-ahead record,
// and the user retries each with its own nonce (so that the server recognises a duplicate) or
// removes it. Nothing here resends on its own.
#include "ui/account_pages/page_frame.h"
#include "ui/home/home_state.h"

#include "core/json.h"
#include "services/store/app_store.h"
#include "services/store/chat_recovery_store.h"
#include "ui/home/dialogs/saved_send_review.h"
#include "ui/home/home_tasks.h"

#include <QApplication>

#include <exception>

namespace orvo {

namespace {

// Used when neither the store nor its recovery error can say more, both in the line itself and
// when a removal finds no recovery store.
const QString kSavedSendsLineUnavailable = QStringLiteral("Saved messages are unavailable.");
const QString kSavedSendConversationGone =
    QStringLiteral("The original conversation is no longer available.");

std::optional<QString> savedSendString(const Json &record, const char *key)
{
    return json::stringOrNone(json::member(record, key));
}

// One send gives "1 saved send · Review" and three give "3 saved sends · Review". Zero does not
// get here, since savedSendsLineFor returns no line for an empty list.
QString savedSendsLineText(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" saved ") +
           (count == 1 ? QStringLiteral("send") : QStringLiteral("sends")) +
           QStringLiteral(" \u00b7 Review");
}

// The sentence of a failed step: a control-plane or store failure's own, else its text.
QString savedSendStepFailure(const std::exception_ptr &failure)
{
    return account_pages::failureSentence(failure);
}

// The parameters are held by value, so the bot and the sends last through the whole review even if
// the strip drops its callback. The QPointer covers a home destroyed before the review begins.
QCoro::Task<> reviewSavedSendsThrough(QPointer<OrvoHomeState> owner, BotPtr bot,
                                      QList<SavedSend> sends)
{
    if (!owner)
        co_return;
    QCoro::Task<> reviewing = owner->reviewSavedSends(std::move(bot), std::move(sends));
    co_await std::move(reviewing);
}

} // namespace

// SavedSend

QString SavedSend::botId() const
{
    return savedSendString(*record, "bot_id").value_or(QString());
}

QString SavedSend::text() const
{
    return savedSendString(*record, "text").value_or(QString());
}

QStringList SavedSend::attachmentIds() const
{
    QStringList ids;
    const Json &held = json::member(*record, "attachment_ids");
    // Anything but an array gives an empty list, and entries that are not strings are skipped, so
    // the count shown in the review covers only usable ids.
    if (held.is_array())
        for (const Json &id : held)
            if (id.is_string())
                ids.append(json::toQString(id));
    return ids;
}

std::optional<QString> SavedSend::localConversationId() const
{
    return savedSendString(*record, "local_conversation_id");
}

std::optional<QString> SavedSend::replyTo() const
{
    return savedSendString(*record, "reply_to");
}

std::shared_ptr<const Json> SavedSend::context() const
{
    const Json &held = json::member(*record, "context");
    // The context is copied out of the record, and a record without a context object gives null.
    return held.is_object() ? std::make_shared<const Json>(held) : nullptr;
}

// The home's part

std::optional<SavedSendsLine> OrvoHomeState::savedSendsLineFor(const Bot &bot) const
{
    // There are three outcomes: a line marked unavailable when there is no recovery store, no line
    // when this bot has no saved sends, and otherwise a line carrying those sends.
    const std::shared_ptr<AppStore> &store = m_inputs.store;
    const std::shared_ptr<ChatRecoveryStore> recovery = store ? store->chatRecovery() : nullptr;
    if (!recovery) {
        SavedSendsLine line;
        line.unavailable = true;
        line.text = (store ? store->chatRecoveryError() : std::nullopt)
                        .value_or(kSavedSendsLineUnavailable);
        return line;
    }
    const Json pending = recovery->pending();
    SavedSendsLine line;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        // The key of each pending record is the nonce of its send, which later serves both to
        // remove it and to retry it.
        if (it->is_object() && savedSendString(*it, "bot_id") == bot.id)
            line.sends.append(
                {QString::fromStdString(it.key()), std::make_shared<const Json>(*it)});
    }
    if (line.sends.isEmpty())
        return std::nullopt;
    line.text = savedSendsLineText(line.sends.size());
    return line;
}

QPointer<QWidget> OrvoHomeState::savedSendsFor(const BotPtr &bot)
{
    std::optional<SavedSendsLine> line = bot ? savedSendsLineFor(*bot) : std::nullopt;
    if (!line)
        return nullptr;
    // The slot is created when a line is first needed and then kept; later builds only give its
    // strip new inputs.
    if (!savedSends.strip)
        savedSends.strip = std::make_shared<SavedSendsStripSlot>();
    SavedSendsStrip *strip = savedSends.strip->strip();
    SavedSendsStripInputs inputs;
    inputs.text = line->text;
    inputs.unavailable = line->unavailable;
    // An unavailable line gets no review callback, as it has no sends to go through.
    if (!line->unavailable) {
        QPointer<OrvoHomeState> owner(this);
        // The records listed at this build are the ones reviewed.
        inputs.onReview = [owner, bot, sends = line->sends] {
            home_tasks::detach(reviewSavedSendsThrough(owner, bot, sends), "reviewing saved sends");
        };
    }
    strip->setInputs(std::move(inputs));
    return strip;
}

QCoro::Task<SavedSendChoice> OrvoHomeState::askAboutSavedSend(SavedSendReview review)
{
    // The orvo:: qualifier is needed, because the plain name would find this member function
    // instead of the dialog function.
    QCoro::Task<SavedSendChoice> asking =
        orvo::askAboutSavedSend(QApplication::activeWindow(), std::move(review));
    co_return co_await std::move(asking);
}

QCoro::Task<> OrvoHomeState::reviewSavedSends(BotPtr bot, QList<SavedSend> sends)
{
    const SessionGuard guard = captureSessionGuard();
    QPointer<OrvoHomeState> self(this);
    // Sends are reviewed one at a time. Choosing keep ends the whole review, not just this send,
    // and leaves the remaining records untouched. The home and session are checked after each
    // wait, since a dialog can stay open longer than either.
    for (const SavedSend &send : sends) {
        if (!self || !guard())
            co_return;
        QCoro::Task<SavedSendChoice> asking =
            askAboutSavedSend({send.text(), static_cast<int>(send.attachmentIds().size())});
        const SavedSendChoice choice = co_await std::move(asking);
        if (!self || !guard() || choice == SavedSendChoice::keep)
            co_return;

        std::exception_ptr failure;
        try {
            if (choice == SavedSendChoice::remove) {
                // Fetched again here, because the recovery store may have gone away while the
                // dialog was open. The error thrown below is caught in this same function and
                // shown as a notice.
                const std::shared_ptr<ChatRecoveryStore> recovery =
                    m_inputs.store ? m_inputs.store->chatRecovery() : nullptr;
                if (!recovery)
                    throw StateError(m_inputs.store && m_inputs.store->chatRecoveryError()
                                         ? *m_inputs.store->chatRecoveryError()
                                         : kSavedSendsLineUnavailable);
                QCoro::Task<> removing = recovery->removePending(send.nonce);
                co_await std::move(removing);
            } else {
                const std::optional<QString> localId = send.localConversationId();
                const ConversationPtr conversation =
                    localId && m_inputs.store ? m_inputs.store->conversationById(*localId)
                                              : nullptr;
                if (!conversation)
                    throw StateError(kSavedSendConversationGone);
                SubmitOptions options;
                // The retry reuses the record's own nonce and context, so it repeats the saved
                // send instead of creating a new one.
                options.retryNonce = send.nonce;
                options.restoredContext = send.context();
                QCoro::Task<bool> submitting =
                    submitToBot(bot, conversation, send.text(), send.attachmentIds(),
                                send.replyTo(), std::move(options));
                const bool confirmed = co_await std::move(submitting);
                // Why it was not confirmed is the conversation's notice.
                if (!confirmed || !self)
                    co_return;
                // The signal is sent only while this bot is still selected, so a confirmation that
                // arrives after the user has moved on does not affect another bot's view.
                if (guard() && isMounted() && selection.selectedBotId == bot->id)
                    emit recoveredSendConfirmed(send.text(), send.attachmentIds(), send.replyTo());
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || !guard())
            co_return;
        if (failure) {
            if (isMounted())
                emit transientNoticeShown(savedSendStepFailure(failure));
            // Skips the rebuild and offers the next send.
            continue;
        }
        // Builds the home again after a successful step, so the saved-sends line is worked out
        // from the records that are left.
        rebuild();
    }
}

} // namespace orvo
