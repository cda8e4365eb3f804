/*
 * Joins the chat's inputs to its widgets and runs the composer: text, pending files, reply,
 * uploads and drafts. setInputs stores the inputs, starts over when the session, conversation or
 * recipient changes, and calls refresh, which passes the state on to the child widgets. Coroutines
 * that touch the composer note m_generation before they wait and then check a QPointer and
 * isCurrent, so that a result for an earlier chat is not applied. submit uploads the pending
 * files, sends, and then clears the composer if its text is unchanged. Edits queue draft snapshots
 * on a keeper that outlives the panel.
 */
#include "ui/chat/chat_panel.h"

#include "core/errors.h"
#include "core/ignored_failure.h"
#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/store/chat_recovery_store.h"
#include "ui/activity/bot_activity_card.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_drafts.h"
#include "ui/chat/chat_metrics.h"
#include "ui/chat/chat_question_prompt.h"
#include "ui/chat/chat_run_notices.h"
#include "ui/chat/chat_text_field.h"
#include "ui/chat/message_menu/chat_message_menu.h"
#include "ui/chat/search/chat_find.h"
#include "ui/chat/search/chat_history_search.h"
#include "ui/chat/timeline/chat_frame_views.h"
#include "ui/chat/timeline/chat_timeline.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"
#include "ui/peer_activity/peer_activity_dialog.h"
#include "ui/widgets/bot_avatar.h"
#include "ui/widgets/transient_notice.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace orvo {

namespace {

const QString kChatChanged = QStringLiteral("The chat changed before the upload completed.");
const QString kUploadFailed = QStringLiteral("The file could not be uploaded.");
const QString kDraftNotSaved =
    QStringLiteral("Draft could not be saved. Keep Orvo open and retry.");
const QString kDraftNotRestored =
    QStringLiteral("Saved draft could not be restored. Reopen Orvo and retry.");

QString baseName(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path; a path that ends in
    // a slash gives an empty name, which readFiles treats as unusable.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Reads chosen or dropped files on a worker, so a large file does not stall the UI thread. Only
// the `room` files the composer can still take are read; a file that is too large, has an
// unusable name or lies beyond the room is not read at all but stands as an empty file, which the
// composer rejects with the limit sentence as it would the file itself.
QList<ChatChosenFile> readFiles(const QStringList &paths, int room)
{
    QList<ChatChosenFile> files;
    int taken = 0;
    for (const QString &path : paths) {
        const QString name = baseName(path);
        // With room for 2 and five readable files, two are read, the third becomes an empty entry
        // that makes acceptChatFiles report a rejection, and the last two are not opened.
        if (taken >= room) {
            files.append({name, QByteArray()});
            break;
        }
        QFile file(path);
        // A file that cannot be read is skipped, as the platform's picker would drop it.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (name.isEmpty() || name.size() > chat::metrics::maxFileNameUnits || file.size() <= 0 ||
            file.size() > chat::metrics::maxFileBytes) {
            files.append({name, QByteArray()});
            continue;
        }
        QByteArray bytes = file.readAll();
        // A read whose length differs from the file's size is left out like a file that cannot be
        // opened, without a rejection.
        if (bytes.size() != file.size())
            continue;
        files.append({name, std::move(bytes)});
        // Only files really read use up room; rejected and skipped ones do not.
        ++taken;
    }
    return files;
}

QCoro::Task<QList<ChatChosenFile>> readFilesOffThread(QStringList paths, int room)
{
    if (paths.isEmpty())
        co_return QList<ChatChosenFile>{};
    // The files always arrive in a later step of the event loop, never inside the drop's own
    // handler, however fast the worker is: the checks after the read then always apply.
    QFutureWatcher<QList<ChatChosenFile>> watcher;
    QFuture<QList<ChatChosenFile>> reading = QtConcurrent::run(readFiles, paths, room);
    watcher.setFuture(reading);
    // The watcher delivers its signal through the event loop, so waiting for it after setFuture
    // does not miss a worker that has already finished.
    co_await qCoro(&watcher, &QFutureWatcherBase::finished);
    co_return reading.result();
}

QCoro::Task<QList<ChatChosenFile>> defaultAttachmentPicker(int room)
{
    // The call blocks in the dialog while events go on being handled, so the chat may have changed
    // when it returns. pickAttachments checks the generation for that reason, and acceptFiles
    // counts the pending files afresh instead of relying on `room`.
    const QStringList paths =
        QFileDialog::getOpenFileNames(nullptr, QStringLiteral("Attach files"));
    QCoro::Task<QList<ChatChosenFile>> reading = readFilesOffThread(paths, room);
    co_return co_await std::move(reading);
}

QWidget *messageRow(QWidget *parent, const QString &key, const QString &iconName, QLabel **text,
                    QPushButton **button, const QString &buttonText)
{
    // The row belongs to `parent`; its label and button are handed out through `text` and `button`
    // for the caller to fill and connect. Their object names derive from `key`: "chat-draft-error"
    // gives "chat-draft-error-text" and "chat-draft-error-button".
    auto *row = new QFrame(parent);
    row->setObjectName(key);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(chat::metrics::rowPadding, chat::metrics::rowPadding / 2,
                               chat::metrics::rowPadding, chat::metrics::rowPadding / 2);
    if (!iconName.isEmpty()) {
        auto *icon = new QLabel(row);
        const int size = design::metrics::iconSize;
        icon->setPixmap(
            design::icon(iconName, design::color(design::Role::muted), size).pixmap(size));
        layout->addWidget(icon);
    }
    *text = new QLabel(row);
    (*text)->setObjectName(key + QStringLiteral("-text"));
    (*text)->setWordWrap(true);
    design::applyTextStyle(*text, design::TextRole::bodyMedium);
    layout->addWidget(*text, 1);
    *button = new QPushButton(buttonText, row);
    (*button)->setObjectName(key + QStringLiteral("-button"));
    design::setVariant(*button, design::Variant::textButton);
    layout->addWidget(*button);
    return row;
}

// The file of `files` that is `file`: the same accepted or restored file, whatever its place now.
ChatPendingFile *sameFile(QList<ChatPendingFile> &files, const ChatPendingFile &file)
{
    // The pointer returned leads into the list passed in, so it holds only until that list
    // changes; null means the file is no longer there.
    for (ChatPendingFile &held : files)
        if (held.digest == file.digest)
            return &held;
    return nullptr;
}

bool isTextEditor(const QWidget *widget)
{
    // Walks up the parents because the focus can sit on an inner part of an editor rather than on
    // the editor itself.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w) ||
            qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w))
            return true;
    }
    return false;
}

} // namespace

ChatPanel::ChatPanel(QWidget *parent)
    : QWidget(parent), m_drafts(std::make_shared<ChatDraftKeeper>())
{
    // The room is worked out each time the picker runs, so files added since the last choice are
    // counted.
    m_picker = [this] { return defaultAttachmentPicker(roomForFiles()); };
    setObjectName(QStringLiteral("chat-panel"));
    setAcceptDrops(true);
    buildLayout();
    connect(m_composer->field(), &QPlainTextEdit::textChanged, this, &ChatPanel::draftChanged);
    connect(m_composer->field(), &QPlainTextEdit::cursorPositionChanged, this,
            &ChatPanel::caretMoved);
    connect(m_composer->field(), &ChatTextField::submitted, this, &ChatPanel::onSubmitted);
    connect(m_composer, &ChatComposer::sendClicked, this,
            [this] { home_tasks::detach(submit(), "sending from the chat panel"); });
    // The callback is looked up at the click, so a later setInputs replaces it without a new
    // connection.
    connect(m_composer, &ChatComposer::stopClicked, this, [this] {
        if (m_inputs.onStop)
            m_inputs.onStop();
    });
    connect(m_composer, &ChatComposer::attachClicked, this,
            [this] { home_tasks::detach(pickAttachments(), "choosing files to attach"); });
    connect(m_composer, &ChatComposer::removeRequested, this, &ChatPanel::removeAttachment);
    connect(m_composer, &ChatComposer::manageStorageClicked, this, [this] {
        if (m_inputs.onManageStorage)
            m_inputs.onManageStorage();
    });
    connect(m_composer, &ChatComposer::cancelReplyClicked, this, &ChatPanel::clearReply);
    // Installed on the application, the filter sees key presses meant for widgets outside the
    // panel too, and also the resizes of m_messageArea. handleKey decides which keys belong to the
    // chat.
    qApp->installEventFilter(this);
}

ChatPanel::~ChatPanel()
{
    qApp->removeEventFilter(this);
    if (m_historySearchOpen)
        m_historySearchOpen->setOpen(false);
    // The children go after this body: their last signals must not reach a half-destroyed panel.
    m_composer->field()->disconnect(this);
    m_composer->disconnect(this);
    // The composer as it last stood is saved after the panel is gone.
    saveDraft();
    // From here on isCurrent answers false for any generation.
    m_disposed = true;
}

void ChatPanel::buildLayout()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new ChatHeader(this);
    m_header->hide();
    column->addWidget(m_header);

    QPushButton *retrySave = nullptr;
    m_draftErrorRow = messageRow(this, QStringLiteral("chat-draft-error"), QString(),
                                 &m_draftErrorText, &retrySave, QStringLiteral("Retry save"));
    // Retrying goes through the ordinary saveDraft: it writes the composer as it stands now, not
    // the snapshot that failed, and still waits for a first edit when the stored draft could not
    // be read.
    connect(retrySave, &QPushButton::clicked, this, &ChatPanel::saveDraft);
    column->addWidget(m_draftErrorRow);

    m_savedSendsSlot = new QVBoxLayout;
    m_savedSendsSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_savedSendsSlot);

    QLabel *syncText = nullptr;
    QPushButton *retrySync = nullptr;
    m_syncRow =
        messageRow(this, QStringLiteral("chat-sync-interrupted"), QStringLiteral("cloud_off"),
                   &syncText, &retrySync, QStringLiteral("Retry"));
    syncText->setText(QStringLiteral("Chat sync interrupted. Retrying automatically."));
    connect(retrySync, &QPushButton::clicked, this, [this] {
        if (m_inputs.onRetrySync)
            home_tasks::detach(m_inputs.onRetrySync(), "retrying the chat sync");
    });
    column->addWidget(m_syncRow);

    m_agentNotice = new ChatAgentRunNotice(this);
    column->addWidget(m_agentNotice);
    m_runNotice = new ChatRunNotice(this);
    column->addWidget(m_runNotice);

    m_messageArea = new QWidget(this);
    m_contentSlot = new QVBoxLayout(m_messageArea);
    m_contentSlot->setContentsMargins(0, 0, 0, 0);
    // setContent parents the widget to m_messageArea and adds it to m_contentSlot, so both must
    // exist by now.
    setContent(new ChatTimeline);
    // The stretch gives the message area the height that the other rows leave over.
    column->addWidget(m_messageArea, 1);
    m_find = new ChatFind(this, m_messageArea);

    m_promptRow = new QWidget(this);
    auto *promptLayout = new QHBoxLayout(m_promptRow);
    // The recipient's avatar; without a recipient a grey robot stands in.
    const int avatarSize = chat::metrics::promptAvatarSize;
    m_promptAvatar = new BotAvatar(m_promptRow);
    m_promptAvatar->setFixedSize(avatarSize, avatarSize);
    promptLayout->addWidget(m_promptAvatar, 0, Qt::AlignTop);
    m_promptNoAvatar = new QLabel(m_promptRow);
    m_promptNoAvatar->setObjectName(QStringLiteral("chat-question-no-avatar"));
    m_promptNoAvatar->setFixedSize(avatarSize, avatarSize);
    m_promptNoAvatar->setAlignment(Qt::AlignCenter);
    m_promptNoAvatar->setPixmap(
        design::icon(u"smart_toy", design::color(design::Role::text), avatarSize - 10)
            .pixmap(avatarSize - 10));
    // The radius is half the side: a 28-pixel label gets 14 and is drawn as a disc.
    m_promptNoAvatar->setStyleSheet(QStringLiteral("background-color: %1; border-radius: %2px;")
                                        .arg(design::cssColor(design::Role::muted, 0.4))
                                        .arg(avatarSize / 2));
    promptLayout->addWidget(m_promptNoAvatar, 0, Qt::AlignTop);
    promptLayout->addSpacing(chat::metrics::promptAvatarGap);
    m_prompt = new ChatQuestionPrompt(m_promptRow);
    m_prompt->setMaximumWidth(chat::metrics::promptMaxWidth);
    promptLayout->addWidget(m_prompt, 1);
    m_promptRow->setMaximumWidth(chat::metrics::promptMaxRowWidth);
    // Centred between two stretches, and as wide as the column allows up to its maximum: an
    // aligned item is laid out at its size hint, which squeezed the prompt to a sliver.
    auto *promptCentre = new QHBoxLayout;
    promptCentre->setContentsMargins(0, 0, 0, 0);
    promptCentre->setSpacing(0);
    promptCentre->addStretch(0);
    promptCentre->addWidget(m_promptRow, 1);
    promptCentre->addStretch(0);
    column->addLayout(promptCentre);

    m_composer = new ChatComposer(this);
    column->addWidget(m_composer);
}

void ChatPanel::setAttachmentPicker(AttachmentPicker picker)
{
    m_picker = std::move(picker);
}

void ChatPanel::setDetailsOpener(DetailsOpener opener)
{
    m_detailsOpener = std::move(opener);
}

// Takes over `content` by making it a child of the message area. It does not refresh, so a new
// timeline gets its inputs with the next refresh.
void ChatPanel::setContent(QWidget *content)
{
    if (m_content) {
        m_contentSlot->removeWidget(m_content);
        // Deleted later, not at once, so a widget still busy with an event or a signal is not
        // destroyed beneath it.
        m_content->deleteLater();
    }
    m_content = content;
    m_content->setParent(m_messageArea);
    m_content->setObjectName(QStringLiteral("chat-message-content"));
    m_contentSlot->addWidget(m_content, 1);
    // Only a ChatTimeline gets the message menu and the teammate exchange; another widget is shown
    // without them.
    if (auto *timeline = qobject_cast<ChatTimeline *>(m_content)) {
        installChatMessageMenu(this, timeline);
        connect(timeline, &ChatTimeline::peerExchangeRequested, this,
                [this](ChatMessagePtr message, BotPtr bot) {
                    home_tasks::detach(showPeerExchange(std::move(message), std::move(bot)),
                                       "showing a teammate exchange");
                });
    }
}

QCoro::Task<> ChatPanel::showPeerExchange(ChatMessagePtr message, BotPtr bot)
{
    // The orvo:: prefix picks the free function; the bare name would find this member and call it
    // again.
    QCoro::Task<> showing = orvo::showPeerExchange(this, std::move(message), std::move(bot),
                                                   m_inputs.detailsCallbacks.loadPeerActivity,
                                                   m_inputs.requestRegistry);
    co_await std::move(showing);
}

// --- Inputs and lifecycle -------------------------------------------------------------------------

void ChatPanel::setInputs(ChatPanelInputs inputs)
{
    const bool first = !m_hasInputs;
    // Compared before the move below overwrites m_inputs. An absent conversation or recipient
    // counts as a value of its own, so going from no conversation to a first one is a change of
    // chat and starts the composer over.
    const bool sameChat =
        !first && inputs.sessionToken == m_inputs.sessionToken &&
        (inputs.conversation ? std::optional(inputs.conversation->id) : std::nullopt) ==
            (m_inputs.conversation ? std::optional(m_inputs.conversation->id) : std::nullopt) &&
        (inputs.recipient ? std::optional(inputs.recipient->id) : std::nullopt) ==
            (m_inputs.recipient ? std::optional(m_inputs.recipient->id) : std::nullopt);
    const bool wasVisible = !first && m_inputs.chatVisible;
    m_inputs = std::move(inputs);
    m_hasInputs = true;
    if (wasVisible && !m_inputs.chatVisible)
        m_find->dismiss();
    // The store and key must be set before restoreDraft, which returns at once without them. With
    // the first inputs there is no earlier composer state to clear.
    if (first) {
        m_recoveryStore = m_inputs.recoveryStore;
        m_draftKey =
            m_inputs.conversation ? std::optional(m_inputs.conversation->id) : std::nullopt;
        home_tasks::detach(restoreDraft(), "restoring a composer draft");
    } else if (!sameChat) {
        startOver();
    }
    refresh();
}

void ChatPanel::startOver()
{
    if (m_historySearchOpen)
        m_historySearchOpen->setOpen(false);
    // Raised before anything else is reset: uploads, file choices, restores and save outcomes
    // begun for the former chat then fail isCurrent.
    ++m_generation;
    // clear() emits textChanged while m_draftKey still names the former chat. Without the flag,
    // draftChanged would save the emptied composer under that key and so remove the draft just
    // left behind.
    m_applyingDraft = true;
    m_composer->field()->clear();
    m_pending.clear();
    m_uploading = false;
    m_dragging = false;
    m_attachmentError.reset();
    m_replyTo.reset();
    m_replyAuthor.clear();
    // Zero edits make saveDraft hold back until the new chat's draft has been read or the user
    // changes something.
    m_draftEdits = 0;
    m_draftRestoreFailed = false;
    m_recoveryStore = m_inputs.recoveryStore;
    m_draftKey = m_inputs.conversation ? std::optional(m_inputs.conversation->id) : std::nullopt;
    m_applyingDraft = false;
    home_tasks::detach(restoreDraft(), "restoring a composer draft");
}

void ChatPanel::refresh()
{
    m_header->setVisible(m_inputs.showHeader);
    if (m_inputs.showHeader) {
        // The callbacks can be called after the panel is gone, hence the QPointer. They read
        // m_detailsOpener when called, so a new opener works without a refresh.
        QPointer<ChatPanel> self(this);
        const auto recipient = m_inputs.recipient;
        m_header->setInputs({m_inputs.bots, recipient, m_inputs.conversation,
                             [self] {
                                 if (self && self->m_detailsOpener)
                                     home_tasks::detach(self->m_detailsOpener(),
                                                        "showing the chat details");
                             },
                             [self] {
                                 if (self)
                                     home_tasks::detach(self->handleComputerButton(),
                                                        "running the computer button");
                             },
                             recipient && m_inputs.computers.contains(recipient->id)
                                 ? std::optional(m_inputs.computers.value(recipient->id))
                                 : std::nullopt});
    }
    m_draftErrorRow->setVisible(m_draftError.has_value());
    m_draftErrorText->setText(m_draftError.value_or(QString()));

    // The widget comes with the inputs and enters the slot only when it differs from the one
    // shown, so an ordinary refresh does not move it. The former widget is hidden, not deleted.
    if (m_savedSends != m_inputs.savedSends) {
        if (m_savedSends)
            m_savedSends->hide();
        m_savedSends = m_inputs.savedSends;
        if (m_savedSends) {
            m_savedSends->setParent(this);
            m_savedSendsSlot->addWidget(m_savedSends);
            m_savedSends->show();
        }
    }
    m_syncRow->setVisible(m_inputs.syncInterrupted);

    m_agentNotice->setVisible(!m_inputs.agentRunsAvailable);
    m_agentNotice->setInputs({m_inputs.serverConfigured, m_inputs.checkingServer,
                              m_inputs.onOpenServerSettings, m_inputs.onCheckServer});
    m_runNotice->setVisible(m_inputs.notice.has_value());
    if (m_inputs.notice)
        m_runNotice->setInputs({*m_inputs.notice, m_inputs.needsReview, m_inputs.reviewRunId,
                                m_inputs.onCloseUncertainRun});

    // The activity card floats in the top right; its room stays free beside the content.
    m_contentSlot->setContentsMargins(0, 0, m_inputs.activityCardReserve, 0);
    refreshActivityCard();
    if (auto *timeline = qobject_cast<ChatTimeline *>(m_content))
        timeline->setInputs(m_inputs);
    m_find->refresh();

    m_promptRow->setVisible(m_inputs.pendingQuestion.has_value());
    // The reserve is added on the right only, to keep the prompt clear of the activity card: with
    // a reserve of 324 the margins are 24 and 348.
    m_promptRow->layout()->setContentsMargins(
        chat::metrics::promptSidePadding, 0,
        chat::metrics::promptSidePadding + m_inputs.activityCardReserve, 0);
    if (m_inputs.pendingQuestion) {
        m_promptAvatar->setVisible(bool(m_inputs.recipient));
        m_promptNoAvatar->setVisible(!m_inputs.recipient);
        if (m_inputs.recipient)
            m_promptAvatar->setInputs({*m_inputs.recipient, chat::metrics::promptAvatarSize});
        // Copied into the callback, so an answer goes to the question it was typed for even if
        // m_inputs holds another by then.
        const RunQuestion question = *m_inputs.pendingQuestion;
        const auto answer = m_inputs.onAnswerQuestion;
        std::function<QCoro::Task<>(QString)> onSend;
        if (answer)
            onSend = [answer, question](QString text) { return answer(question, text); };
        m_prompt->setInputs({question, onSend});
    }
    refreshComposer();
}

void ChatPanel::refreshActivityCard()
{
    if (!m_inputs.activityCard) {
        if (m_activityCard)
            m_activityCard->hide();
        return;
    }
    // Created on first use and then kept; without card inputs it is only hidden.
    if (!m_activityCard)
        m_activityCard = new BotActivityCard(m_messageArea);
    m_activityCard->setInputs(*m_inputs.activityCard);
    m_activityCard->show();
    // The card lies in the message area but in no layout, so it has to be raised above the content
    // and placed by hand.
    m_activityCard->raise();
    placeActivityCard();
}

void ChatPanel::placeActivityCard()
{
    if (!m_activityCard || m_activityCard->isHidden())
        return;
    // Over the top right of the message area, as tall as its content allows.
    const QSize area = m_messageArea->size();
    // The top gap is kept below the card as well: an area 300 high allows at most 300 - 12 - 12 =
    // 276. In an area lower than 24 the height is 0 instead of negative.
    const int height =
        std::max(0, std::min(m_activityCard->sizeHint().height(),
                             area.height() - chat::metrics::cardTop - chat::metrics::cardTop));
    m_activityCard->setGeometry(area.width() - chat::metrics::cardRight - BotActivityCard::kWidth,
                                chat::metrics::cardTop, BotActivityCard::kWidth, height);
}

void ChatPanel::refreshComposer()
{
    ChatComposerInputs composer;
    composer.files = m_pending;
    composer.uploading = m_uploading;
    composer.errorText = m_attachmentError;
    // The button belongs to the storage error alone. Another error text no longer equals
    // m_storageFullError, so the button goes away without that field being cleared.
    composer.showManageStorage = m_attachmentError && m_attachmentError == m_storageFullError &&
                                 bool(m_inputs.onManageStorage);
    composer.placeholder = composerPlaceholder(m_inputs);
    // The field and the attach button stay enabled while a message is sent from here or files
    // upload, so the next message can be written; submit and pickAttachments do their own
    // refusing.
    composer.fieldEnabled = !m_inputs.sendingElsewhere && !m_inputs.needsReview;
    composer.attachEnabled =
        m_inputs.agentRunsAvailable && !m_inputs.needsReview && !m_inputs.sendingElsewhere;
    const bool content = !text::isBlank(composerText()) || !m_pending.isEmpty();
    composer.sendButton = chatSendButton(m_inputs, content);
    if (const std::optional<ChatMessage> reply = activeReply())
        composer.reply = ChatReplyBarInputs{m_replyAuthor, reply->content};
    composer.dragging = m_dragging;
    m_composer->setInputs(std::move(composer));
}

bool ChatPanel::isCurrent(int generation) const
{
    // A coroutine must test its QPointer before calling this, since the call itself needs a living
    // panel.
    return !m_disposed && generation == m_generation;
}

QString ChatPanel::composerText() const
{
    return m_composer->field()->toPlainText();
}

void ChatPanel::setComposerTextQuietly(const QString &text)
{
    // Both the new text and the cursor move emit signals. With the flag up, draftChanged and
    // caretMoved ignore them, so a restored draft neither counts as an edit nor is saved again.
    m_applyingDraft = true;
    m_composer->field()->setPlainText(text);
    QTextCursor cursor = m_composer->field()->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_composer->field()->setTextCursor(cursor);
    m_applyingDraft = false;
}

// --- Keys -----------------------------------------------------------------------------------------

bool ChatPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_messageArea && event->type() == QEvent::Resize)
        placeActivityCard();
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    // Each key press is looked at once, where it is first delivered.
    QWidget *focus = QApplication::focusWidget();
    // A key press that a widget ignores is offered to its parents and would come through here
    // again for each of them; only the delivery to the focus widget passes. Without a focus widget
    // a press sent to a widget is taken, and one sent to a window object is passed over.
    if (focus ? watched != focus : !watched->isWidgetType())
        return QWidget::eventFilter(watched, event);
    return handleKey(static_cast<QKeyEvent *>(event));
}

bool ChatPanel::handleKey(QKeyEvent *event)
{
    // A result of true stops the key here, because eventFilter returns it to Qt; false lets it go
    // on to its widget.
    if (!m_inputs.chatVisible || !chatOwnsKeyboard())
        return false;
    if (event->key() == Qt::Key_F &&
        (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        openSearch();
        return true;
    }
    // The find bar is asked before the composer, so an Escape or Enter that it takes neither drops
    // the reply nor sends.
    if (m_find->handleKey(event))
        return true;
    if (QApplication::focusWidget() != m_composer->field() || m_inputs.sendingElsewhere)
        return false;
    if (event->key() == Qt::Key_Escape && m_replyTo) {
        clearReply();
        return true;
    }
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    // While an input method is composing, Enter confirms its text, so the key has to reach the
    // field.
    if (m_composer->field()->isComposing())
        return false;
    // Swallowed without effect: during a send from here Enter neither starts another one nor adds
    // a line.
    if (m_inputs.sendingHere)
        return true;
    if (event->modifiers() & Qt::ShiftModifier)
        insertNewLine();
    else
        home_tasks::detach(submit(), "sending from the chat panel");
    return true;
}

bool ChatPanel::chatOwnsKeyboard() const
{
    QWidget *modal = QApplication::activeModalWidget();
    // A modal window that contains this panel does not count as being in the way.
    if (modal && !modal->isAncestorOf(this))
        return false;
    if (QApplication::activePopupWidget())
        return false;
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !focus->isVisible())
        return true;
    if (isAncestorOf(focus))
        return true;
    // Focus on a button or list elsewhere in the program still leaves the chat its keys; a text
    // editor outside the panel keeps its own.
    return !isTextEditor(focus);
}

void ChatPanel::openSearch()
{
    if (m_inputs.searchHistory)
        m_historySearchOpen = openChatHistorySearch(this);
    else
        m_find->open();
}

ChatSearchOpenState *ChatPanel::historySearchOpenState() const
{
    return m_historySearchOpen;
}

void ChatPanel::insertNewLine()
{
    m_composer->field()->insertLineBreak();
}

void ChatPanel::onSubmitted()
{
    // The signal carries no modifiers, so the state of Shift is asked from the application.
    if (QApplication::keyboardModifiers() & Qt::ShiftModifier)
        insertNewLine();
    else
        home_tasks::detach(submit(), "sending from the chat panel");
}

void ChatPanel::startReply(ChatMessagePtr message, const QString &author)
{
    if (!message)
        return;
    // A copy, so the reply stands even if the message leaves the conversation; activeReply looks
    // for the current version by id.
    m_replyTo = *message;
    m_replyAuthor = author;
    refresh();
    saveDraft();
}

void ChatPanel::clearReply()
{
    m_replyTo.reset();
    refresh();
    saveDraft();
}

// An empty result hides the reply bar but leaves m_replyTo set. The draft still records the
// target, and the bar returns once the chat actions are available again.
std::optional<ChatMessage> ChatPanel::activeReply() const
{
    if (!m_replyTo)
        return std::nullopt;
    ChatMessage target = *m_replyTo;
    if (m_inputs.conversation) {
        // The conversation's own version of the message wins over the stored copy, so the bar
        // shows its present content.
        for (const ChatMessagePtr &message : m_inputs.conversation->messages) {
            if (message->id == target.id) {
                target = *message;
                break;
            }
        }
    }
    // Only a message the server can address, of a bot whose chat actions are on, takes a reply.
    if (!isChatMessageId(target.id))
        return std::nullopt;
    if (m_inputs.chatActionsAvailable) {
        const QString botId =
            target.botId.value_or(m_inputs.recipient ? m_inputs.recipient->id : QString());
        if (!m_inputs.chatActionsAvailable(botId))
            return std::nullopt;
    }
    return target;
}

// --- Files ----------------------------------------------------------------------------------------

QCoro::Task<> ChatPanel::pickAttachments()
{
    if (!composerTakesInput(m_inputs, m_uploading) || !m_picker)
        co_return;
    QPointer<ChatPanel> self(this);
    const int generation = m_generation;
    QList<ChatChosenFile> files;
    try {
        QCoro::Task<QList<ChatChosenFile>> picking = m_picker();
        files = co_await std::move(picking);
    } catch (...) {
        ignoreFailure("choosing files to attach");
        if (self && self->isCurrent(generation)) {
            self->m_attachmentError = QStringLiteral("Could not choose files.");
            self->refresh();
        }
        co_return;
    }
    if (self && self->isCurrent(generation))
        self->acceptFiles(files, generation);
}

void ChatPanel::acceptFiles(const QList<ChatChosenFile> &files, int generation)
{
    if (files.isEmpty() || !isCurrent(generation))
        return;
    // Accepting files is a change of the composer: a draft restore still reading is dropped.
    ++m_draftEdits;
    // Counted against the files pending now, as more may have been added while these were being
    // chosen or read.
    const ChatAcceptedFiles taken = acceptChatFiles(int(m_pending.size()), files);
    // The digest is started once, here; later saves wait for this one instead of hashing the bytes
    // again.
    for (const ChatChosenFile &file : taken.accepted)
        m_pending.append({file.filename, file.bytes, std::nullopt, std::nullopt,
                          ChatFileDigest::start(file.bytes)});
    saveDraft();
    m_attachmentError = taken.rejected ? std::optional(kChatFileLimitMessage) : std::nullopt;
    refresh();
}

void ChatPanel::removeAttachment(int index)
{
    // The list stays fixed during an upload, since uploadPending is working through its files.
    if (m_uploading || index < 0 || index >= m_pending.size())
        return;
    m_pending.removeAt(index);
    saveDraft();
    if (m_pending.isEmpty())
        m_attachmentError.reset();
    refresh();
}

void ChatPanel::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasUrls())
        return;
    // Without this Qt would send neither the leave nor the drop event that ends the dragging
    // state.
    event->acceptProposedAction();
    m_dragging = true;
    refreshComposer();
}

void ChatPanel::dragLeaveEvent(QDragLeaveEvent *)
{
    m_dragging = false;
    refreshComposer();
}

void ChatPanel::dropEvent(QDropEvent *event)
{
    m_dragging = false;
    refreshComposer();
    if (!composerTakesInput(m_inputs, m_uploading))
        return;
    QStringList paths;
    // Addresses that are no local files, such as a link dragged from a browser, are passed over.
    // If none is left, acceptFiles gets an empty list and changes nothing.
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    event->acceptProposedAction();
    home_tasks::detach(handleDrop(paths), "reading dropped files");
}

QCoro::Task<> ChatPanel::handleDrop(QStringList paths)
{
    QPointer<ChatPanel> self(this);
    // Noted before the wait, as the chat may change while the worker reads. `paths` is taken by
    // value because the drop event is gone by the time reading ends.
    const int generation = m_generation;
    QCoro::Task<QList<ChatChosenFile>> reading = readFilesOffThread(paths, roomForFiles());
    const QList<ChatChosenFile> files = co_await std::move(reading);
    if (self && self->isCurrent(generation))
        self->acceptFiles(files, generation);
}

int ChatPanel::roomForFiles() const
{
    // With 5 files pending there is room for 3; the result does not go below 0.
    return std::max(0, chat::metrics::maxPendingFiles - int(m_pending.size()));
}

// --- Upload and submit ----------------------------------------------------------------------------

QCoro::Task<QStringList> ChatPanel::uploadPending(int generation)
{
    // The files, store, key and callback are copied before the first wait. The chat may change
    // during an upload, and the store and key must go on naming the draft the files came from.
    const QList<ChatPendingFile> files = m_pending;
    if (files.isEmpty())
        co_return QStringList{};
    QPointer<ChatPanel> self(this);
    const std::shared_ptr<ChatRecoveryStore> store = m_recoveryStore;
    const std::optional<QString> key = m_draftKey;
    const auto upload = m_inputs.uploadAttachment;
    m_uploading = true;
    m_attachmentError.reset();
    refresh();

    QStringList ids;
    std::exception_ptr failure;
    for (qsizetype i = 0; i < files.size() && !failure; ++i) {
        if (!self || !self->isCurrent(generation)) {
            failure = std::make_exception_ptr(StateError(kChatChanged));
            break;
        }
        // An id from an earlier attempt or a restored draft is used again. If the second of three
        // files fails, the loop ends there, and a retry uploads only the second and third.
        if (files[i].attachmentId) {
            ids.append(*files[i].attachmentId);
            continue;
        }
        try {
            if (!upload)
                throw StateError(kUploadFailed);
            QCoro::Task<ChatAttachment> uploading = upload(files[i].filename, files[i].bytes);
            const ChatAttachment attachment = co_await std::move(uploading);
            if (!self || !self->isCurrent(generation)) {
                // The server holds the copy now: the draft left behind keeps its id.
                if (self && store && key)
                    self->m_drafts->adoptAttachmentId(store, *key, files[i], attachment.id);
                throw StateError(kChatChanged);
            }
            if (ChatPendingFile *held = sameFile(self->m_pending, files[i])) {
                held->attachmentId = attachment.id;
                held->uploadError.reset();
            }
            ids.append(attachment.id);
        } catch (...) {
            // Kept rather than thrown on at once: `failure` ends the loop, the flags below are put
            // right, and only then does the caller get it.
            failure = std::current_exception();
            if (!self || !self->isCurrent(generation))
                break;
            bool storageFull = false;
            // Thrown again only to learn its type. A "storage_full" code shows the server's
            // message and lets refreshComposer offer the storage button; other failures name the
            // file.
            try {
                std::rethrow_exception(failure);
            } catch (const ControlPlaneException &error) {
                storageFull = error.code() == QLatin1String("storage_full");
            } catch (...) {
                ignoreFailure("uploading a chat attachment");
            }
            const QString message = home_tasks::failureMessage(failure, kUploadFailed);
            if (ChatPendingFile *held = sameFile(self->m_pending, files[i]))
                held->uploadError = message;
            self->m_attachmentError =
                storageFull ? message
                            : QStringLiteral("“") + files[i].filename +
                                  QStringLiteral("” was not uploaded. Retry or remove it.");
            self->m_storageFullError = storageFull ? std::optional(message) : std::nullopt;
            self->refresh();
        }
    }
    // Puts the new ids into the stored draft, so a send that then fails does not cost another
    // upload after a restart.
    if (!failure && self)
        self->saveDraft();
    // After a change of chat the flag is left alone: startOver has already reset it, and the new
    // chat may have an upload of its own running.
    if (self && self->isCurrent(generation)) {
        self->m_uploading = false;
        self->refresh();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return ids;
}

QCoro::Task<> ChatPanel::submit()
{
    QPointer<ChatPanel> self(this);
    const int generation = m_generation;
    // The reply and text are taken once, before the upload, so what goes out is what stood there
    // when the user sent it, whatever is typed during the wait.
    const std::optional<ChatMessage> reply = activeReply();
    const QString text = composerText();
    if (text::isBlank(text) && m_pending.isEmpty())
        co_return;
    // Checked here as well as in the button's mode, because Enter in the field comes straight to
    // this method.
    if (m_inputs.sendingHere || m_inputs.sendingElsewhere || m_inputs.needsReview || m_uploading ||
        !m_inputs.agentRunsAvailable)
        co_return;
    const auto send = m_inputs.onSend;
    const auto sendReply = m_inputs.onSendReply;

    QStringList ids;
    try {
        QCoro::Task<QStringList> uploading = uploadPending(generation);
        ids = co_await std::move(uploading);
    } catch (...) {
        co_return; // the upload already shows what went wrong
    }
    if (!self || !self->isCurrent(generation))
        co_return;

    bool sent = false;
    try {
        // A reply without a reply callback is not sent as a plain message: neither branch runs,
        // `sent` stays false and the composer keeps its content.
        if (reply && sendReply) {
            QCoro::Task<bool> sending = sendReply(text, ids, reply->id);
            sent = co_await std::move(sending);
        } else if (!reply && send) {
            QCoro::Task<bool> sending = send(text, ids);
            sent = co_await std::move(sending);
        }
    } catch (...) {
        // The home shows its own notice for a failed send.
        ignoreFailure("sending a chat message");
    }
    if (!self || !self->isCurrent(generation))
        co_return;
    // Text typed during the send is kept: if "Hi" was sent and the field now reads "Hi there",
    // nothing is cleared.
    if (sent && self->composerText() == text) {
        self->m_applyingDraft = true;
        self->m_composer->field()->clear();
        self->m_applyingDraft = false;
        self->m_pending.clear();
        self->m_attachmentError.reset();
        if (reply) {
            // A reply target chosen while the message was on its way has another id and stays.
            if (self->m_replyTo && self->m_replyTo->id == reply->id)
                self->m_replyTo.reset();
        } else if (!self->activeReply()) {
            self->m_replyTo.reset();
        }
    }
    // Runs after a failed send too. Once the composer has been cleared, the empty snapshot removes
    // the stored draft.
    self->saveDraft();
    self->refresh();
}

// --- Drafts ---------------------------------------------------------------------------------------

void ChatPanel::draftChanged()
{
    if (m_applyingDraft)
        return;
    // restoreDraft compares this count before and after its read, and so notices that the user has
    // typed in the meantime.
    ++m_draftEdits;
    refreshComposer();
    saveDraft();
}

void ChatPanel::caretMoved()
{
    if (m_applyingDraft)
        return;
    // A caret move is a change of the composer, but the draft does not record the caret: its save
    // would write the record already written, unless the last save failed or a draft could not be
    // read, where the first change writes the composer as it stands.
    ++m_draftEdits;
    if (m_draftError || m_draftRestoreFailed)
        saveDraft();
}

void ChatPanel::saveDraft()
{
    if (m_applyingDraft || !m_recoveryStore || !m_draftKey)
        return;
    // While the stored draft is being read, or after that failed, an untouched composer is empty
    // only because nothing was put into it. Saving it would remove the stored draft, so the first
    // edit has to come before any save.
    if ((m_restoringDraft || m_draftRestoreFailed) && m_draftEdits == 0)
        return;
    ChatDraftSnapshot snapshot;
    snapshot.text = composerText();
    if (m_replyTo)
        snapshot.reply = std::make_shared<const Json>(m_replyTo->toJson());
    snapshot.replyAuthor = m_replyAuthor;
    snapshot.files = m_pending;

    QPointer<ChatPanel> self(this);
    const int generation = m_generation;
    m_drafts->save(m_recoveryStore, *m_draftKey, std::move(snapshot),
                   [self, generation](bool saved) {
                       if (!self || !self->isCurrent(generation))
                           return;
                       // A success refreshes the panel only when there is an error to take away,
                       // since saves follow each keystroke.
                       if (saved && self->m_draftError) {
                           self->m_draftError.reset();
                           self->refresh();
                       } else if (!saved) {
                           self->m_draftError = kDraftNotSaved;
                           self->refresh();
                       }
                   });
}

QCoro::Task<> ChatPanel::restoreDraft()
{
    if (!m_recoveryStore || !m_draftKey)
        co_return;
    QPointer<ChatPanel> self(this);
    // Noted before the wait; a different count afterwards means the composer was changed, and what
    // was read is dropped in favour of the user's own content.
    const int edits = m_draftEdits;
    const int generation = m_generation;
    m_restoringDraft = true;
    std::optional<ChatRestoredDraft> restored;
    bool failed = false;
    try {
        QCoro::Task<std::optional<ChatRestoredDraft>> reading =
            m_drafts->restore(m_recoveryStore, *m_draftKey);
        restored = co_await std::move(reading);
    } catch (...) {
        ignoreFailure("restoring a composer draft");
        failed = true;
    }
    if (!self)
        co_return;
    if (failed && self->isCurrent(generation)) {
        // Lets the first edit save the composer over the unreadable draft; when that save
        // succeeds, the error row goes away.
        self->m_draftRestoreFailed = true;
        self->m_draftError = kDraftNotRestored;
        self->refresh();
    } else if (restored && self->isCurrent(generation) && self->m_draftEdits == edits &&
               !self->m_uploading) {
        // Applied without raising m_draftEdits, so the restored content is not taken for an edit.
        self->setComposerTextQuietly(restored->text);
        self->m_pending = restored->files;
        self->m_replyTo = restored->replyTo;
        self->m_replyAuthor = restored->replyAuthor;
        self->refresh();
    }
    // After a change of chat the flag belongs to the restore of the new chat, which may still be
    // reading.
    if (self->m_generation == generation)
        self->m_restoringDraft = false;
}

QCoro::Task<> ChatPanel::draftsSettled() const
{
    return m_drafts->settled();
}

// Empties the composer only if it still holds exactly the given message: the same text, the same
// reply target and the same attachment ids in the same order. Ids "a" and "b" match "a,b" but not
// "b,a". Anything else is taken as the user's newer work and left alone.
void ChatPanel::clearRecoveredDraft(const QString &text, const QStringList &attachmentIds,
                                    const std::optional<QString> &replyTo)
{
    const std::optional<QString> replyId = m_replyTo ? std::optional(m_replyTo->id) : std::nullopt;
    QStringList held;
    for (const ChatPendingFile &file : m_pending) {
        if (!file.attachmentId)
            return; // a file without an id never matches
        held.append(*file.attachmentId);
    }
    if (composerText() != text || replyId != replyTo ||
        held.join(QLatin1Char(',')) != attachmentIds.join(QLatin1Char(',')))
        return;
    m_pending.clear();
    m_replyTo.reset();
    m_applyingDraft = true;
    m_composer->field()->clear();
    m_applyingDraft = false;
    refresh();
    saveDraft();
}

// --- Computer button and notices ------------------------------------------------------------------

QCoro::Task<> ChatPanel::handleComputerButton()
{
    if (!m_inputs.recipient)
        co_return;
    QPointer<ChatPanel> self(this);
    const std::optional<RemoteComputer> computer =
        m_inputs.computers.contains(m_inputs.recipient->id)
            ? std::optional(m_inputs.computers.value(m_inputs.recipient->id))
            : std::nullopt;
    ChatAsyncAction action;
    // Decided once, before the action runs, because the computer's state may be different
    // afterwards.
    const ComputerButtonAction which = computerButtonAction(computer);
    switch (which) {
    case ComputerButtonAction::open:
        action = m_inputs.onOpenDesktop;
        break;
    case ComputerButtonAction::provision:
        action = m_inputs.onProvisionComputer;
        break;
    case ComputerButtonAction::start:
        action = m_inputs.onStartComputer;
        break;
    case ComputerButtonAction::refresh:
        action = m_inputs.onRefreshComputer;
        break;
    }
    if (action) {
        QCoro::Task<> running = action();
        co_await std::move(running);
    }
    // Actions other than opening the desktop end by showing the chat details, even when no
    // callback was set for them, provided the panel is still visible.
    if (which == ComputerButtonAction::open || !self || !self->isVisible())
        co_return;
    // Copied into the coroutine, so the opener outlasts a panel that goes away while the details
    // are shown.
    const DetailsOpener details = self->m_detailsOpener;
    if (details) {
        QCoro::Task<> showing = details();
        co_await std::move(showing);
    }
}

void ChatPanel::toast(const QString &text, int durationMillis)
{
    showTransientNotice(this, text, durationMillis, chat::metrics::composerPadding * 8,
                        m_noticeClock);
}

} // namespace orvo
