#pragma once

#include "ui/chat/chat_composer_rules.h"
#include "ui/chat/chat_metrics.h"
#include "ui/chat/chat_panel_inputs.h"
#include "ui/chat/chat_pending_file.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace orvo {

class BotActivityCard;
class BotAvatar;
class Clock;
class ChatAgentRunNotice;
class ChatHeader;
class ChatComposer;
class ChatDraftKeeper;
class ChatFind;
class ChatSearchOpenState;
class ChatQuestionPrompt;
class ChatRunNotice;

// The conversation view of the bot workspace's chat tab. It reads only its ChatPanelInputs and
// calls only the callbacks in them; what outlives one hand-over of inputs (the composer's text and
// files, the reply target, the drafts) is its own state, kept across conversations and restarted
// on each change of conversation, recipient or session.
//   panel->setInputs(buildChatPanelInputs(home, chatAreaWidth));
//
// From top to bottom: the draft error row, the saved sends, the sync-interrupted row, the
// agent-run notice, the conversation notice, the content slot ("chat-message-content", where the
// timeline goes), the question prompt and the composer ("chat-composer").
class ChatPanel : public QWidget {
    Q_OBJECT
public:
    // The system's open-file dialog; the default reads, off the UI thread, only the chosen files
    // that the composer still has room for.
    using AttachmentPicker = std::function<QCoro::Task<QList<ChatChosenFile>>()>;
    // Opens the chat details dialog and completes when it closes.
    using DetailsOpener = std::function<QCoro::Task<>()>;

    explicit ChatPanel(QWidget *parent = nullptr);
    ~ChatPanel() override;

    void setInputs(ChatPanelInputs inputs);
    const ChatPanelInputs &inputs() const { return m_inputs; }

    void setAttachmentPicker(AttachmentPicker picker);
    void setDetailsOpener(DetailsOpener opener);
    // The content slot holds one widget (the timeline); the panel owns it from then on.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

    // The computer button of the headers: open, provision, start or refresh the recipient's
    // computer; after the last three the chat details follow.
    QCoro::Task<> handleComputerButton();
    // "View exchange" of a message the bot sent to a teammate: the two bots' exchange around it,
    // in a modal dialog; completes when it closes.
    QCoro::Task<> showPeerExchange(ChatMessagePtr message, BotPtr bot);
    // After the review of saved sends resent a message: empties the composer when it holds
    // exactly that message.
    void clearRecoveredDraft(const QString &text, const QStringList &attachmentIds,
                             const std::optional<QString> &replyTo);
    // A transient notice, for 3 seconds unless told otherwise.
    void toast(const QString &text, int durationMillis = chat::metrics::toastMillis);
    // The clock that times the transient notices (the system clock when none is set).
    void setNoticeClock(Clock *clock) { m_noticeClock = clock; }
    // Makes `message` the reply target.
    void startReply(ChatMessagePtr message, const QString &author);
    // Files from a pick or a drop, under the generation they were chosen in.
    void acceptFiles(const QList<ChatChosenFile> &files, int generation);
    // Control+F: the server history search when the panel has a searcher (a direct chat with a
    // server), else the find bar over the timeline.
    void openSearch();
    // The find bar's state, and the open-state of the history search while one is open.
    ChatFind *find() const { return m_find; }
    // The recent-activity card while the home gives one, else null or hidden.
    BotActivityCard *activityCardView() const { return m_activityCard; }
    ChatSearchOpenState *historySearchOpenState() const;

    // State read by tests and the home.
    QString composerText() const;
    const QList<ChatPendingFile> &pendingFiles() const { return m_pending; }
    bool isUploading() const { return m_uploading; }
    std::optional<QString> attachmentError() const { return m_attachmentError; }
    std::optional<QString> draftError() const { return m_draftError; }
    int generation() const { return m_generation; }
    bool isRestoringDraft() const { return m_restoringDraft; }
    const std::optional<ChatMessage> &replyTo() const { return m_replyTo; }
    ChatComposer *composer() const { return m_composer; }
    // Waits until every draft save queued so far has finished.
    QCoro::Task<> draftsSettled() const;
    // The panel's chain of draft saves, which outlives it.
    std::shared_ptr<ChatDraftKeeper> drafts() const { return m_drafts; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void buildLayout();
    void startOver();
    void refresh();
    void refreshComposer();
    void refreshActivityCard();
    void placeActivityCard();

    bool handleKey(QKeyEvent *event);
    bool chatOwnsKeyboard() const;
    void insertNewLine();
    void onSubmitted();
    void clearReply();
    std::optional<ChatMessage> activeReply() const;

    QCoro::Task<> pickAttachments();
    QCoro::Task<> handleDrop(QStringList paths);
    // How many more files the composer takes.
    int roomForFiles() const;
    void removeAttachment(int index);
    QCoro::Task<QStringList> uploadPending(int generation);
    QCoro::Task<> submit();

    void draftChanged();
    void caretMoved();
    void saveDraft();
    QCoro::Task<> restoreDraft();

    bool isCurrent(int generation) const;
    void setComposerTextQuietly(const QString &text);

    ChatPanelInputs m_inputs;
    bool m_hasInputs = false;
    AttachmentPicker m_picker;
    DetailsOpener m_detailsOpener;
    Clock *m_noticeClock = nullptr;

    // Composer and drafts.
    QList<ChatPendingFile> m_pending;
    bool m_uploading = false;
    bool m_dragging = false;
    std::optional<QString> m_attachmentError;
    std::optional<QString> m_storageFullError;
    int m_generation = 0;
    std::optional<ChatMessage> m_replyTo;
    QString m_replyAuthor;
    std::shared_ptr<ChatRecoveryStore> m_recoveryStore;
    std::optional<QString> m_draftKey;
    std::optional<QString> m_draftError;
    std::shared_ptr<ChatDraftKeeper> m_drafts;
    bool m_applyingDraft = false;
    bool m_restoringDraft = false;
    bool m_draftRestoreFailed = false;
    int m_draftEdits = 0;
    bool m_disposed = false;

    // Views.
    ChatHeader *m_header = nullptr;
    QWidget *m_draftErrorRow = nullptr;
    QLabel *m_draftErrorText = nullptr;
    QVBoxLayout *m_savedSendsSlot = nullptr;
    QPointer<QWidget> m_savedSends;
    QWidget *m_syncRow = nullptr;
    ChatAgentRunNotice *m_agentNotice = nullptr;
    ChatRunNotice *m_runNotice = nullptr;
    QWidget *m_messageArea = nullptr;
    QVBoxLayout *m_contentSlot = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_promptRow = nullptr;
    BotAvatar *m_promptAvatar = nullptr;
    QLabel *m_promptNoAvatar = nullptr;
    ChatQuestionPrompt *m_prompt = nullptr;
    ChatComposer *m_composer = nullptr;
    BotActivityCard *m_activityCard = nullptr; // over the top right of the message area

    // Searches.
    ChatFind *m_find = nullptr;
    QPointer<ChatSearchOpenState> m_historySearchOpen;
};

} // namespace orvo
