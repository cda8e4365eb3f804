#pragma once

#include "core/completion.h"
#include "core/session_guard.h"
#include "models/chat_records.h"
#include "ui/activity/account_activity_rows.h"
#include "ui/home/account/account_dialog_requests.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QVariantAnimation;

namespace orvo {

class ActivityResultView;

struct AccountActivityHistoryInputs {
    QList<BotPtr> bots; // the account's bots with a usable computer, in display order
    ActivityPageLoader loadActivityPage;
    ActivityRunLoader loadRun;
    SessionGuard isSessionCurrent;
    AttachmentOpener downloadAttachment;
    bool embedded = false;
    std::optional<QString> initialBotId;
    std::shared_ptr<const BotActivity> initialActivity;
    bool active = true;
    bool lockBotFilter = false;
    std::function<void(std::optional<QString>)> onBotFilterChanged;
    bool listOnly = false;
    std::shared_ptr<const BotActivity> selectedActivity;
    std::function<void(std::shared_ptr<const BotActivity>)> onActivitySelected;
    double sidebarWidth = 300; // the sidebar form's width, for its filter
};

// The account's activity read page by page, in two forms: the modal form locked to one bot, with
// the open item's result in the same dialog, and the sidebar form with a bot filter whose
// selection the owner shows beside it.
class AccountActivityHistoryDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 30;
    static constexpr int kCursorMaxLength = 2048;

    explicit AccountActivityHistoryDialog(QWidget *parent = nullptr);
    ~AccountActivityHistoryDialog() override;

    void setInputs(AccountActivityHistoryInputs inputs);
    const AccountActivityHistoryInputs &inputs() const { return m_inputs; }

    // State read by tests.
    const QList<activity::ActivityPtr> &items() const { return m_rows->items(); }
    const std::optional<QString> &botId() const { return m_botId; }
    const activity::ActivityPtr &selected() const { return m_selected; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &nextCursor() const { return m_nextCursor; }
    bool isLoading() const { return m_loading; }
    bool isLoadingMore() const { return m_loadingMore; }
    QListView *list() const { return m_list; }
    double listScrollOffset() const { return m_listScrollOffset; }
    ActivityResultView *detailView() const;

    void loadFromStart() { load(true); }
    void loadNextPage() { load(false); }
    void selectBot(const std::optional<QString> &botId);
    void open(const activity::ActivityPtr &item);
    void backToList();

signals:
    // The modal form closes itself (the close button, or a session that ended).
    void closeRequested();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void start();
    void load(bool fromStart);
    QCoro::Task<> loadPage(bool fromStart);
    void refresh();
    void refreshBody();
    void refreshFooter();
    void makeFooter();
    void refreshHeader();
    void showDetail(bool animate);
    void scrolled(int value);
    std::optional<QString> initialBot() const;
    bool botKnown(const QString &botId) const;
    BotPtr botFor(const QString &botId) const;

    AccountActivityHistoryInputs m_inputs;
    bool m_started = false;

    std::optional<QString> m_botId;
    activity::ActivityPtr m_selected;
    QSet<QString> m_itemKeys;
    QSet<QString> m_usedCursors;
    std::optional<QString> m_nextCursor;
    std::optional<QString> m_error;
    bool m_loading = false;
    bool m_loadingMore = false;
    int m_generation = 0;
    double m_listScrollOffset = 0;
    bool m_restoringScroll = false;

    activity::AccountActivityRows *m_rows = nullptr;
    // Header of the modal form.
    QWidget *m_header = nullptr;
    QPushButton *m_back = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QLabel *m_lockedFilter = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_close = nullptr;
    // Header of the sidebar form.
    QWidget *m_sideHeader = nullptr;
    QPushButton *m_sideRefresh = nullptr;
    QComboBox *m_filter = nullptr;
    // Body.
    QWidget *m_body = nullptr;
    QWidget *m_listPage = nullptr;
    QStackedLayout *m_listStates = nullptr;
    QWidget *m_loadingState = nullptr;
    QWidget *m_messageState = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_messageRetry = nullptr;
    QListView *m_list = nullptr;
    QPointer<QWidget> m_footer; // the last row's widget, owned by the list
    QPushButton *m_loadMore = nullptr;
    QLabel *m_footerError = nullptr;
    QPushButton *m_footerRetry = nullptr;
    QWidget *m_detail = nullptr;
    QPointer<ActivityResultView> m_detailView;
    QLabel *m_detailGone = nullptr;
    QVariantAnimation *m_switch = nullptr;
    bool m_detailShown = false;
};

// The modal form in a dialog that a tap outside does not close.
class AccountActivityHistoryModal : public QDialog {
    Q_OBJECT
public:
    AccountActivityHistoryModal(AccountActivityHistoryInputs inputs, QWidget *parent = nullptr);
    AccountActivityHistoryDialog *history() const { return m_history; }
    QCoro::Task<bool> closed() const { return m_closed.wait(); }

protected:
    void done(int result) override;
    void showEvent(QShowEvent *event) override;

private:
    AccountActivityHistoryDialog *m_history = nullptr;
    Completion<bool> m_closed;
};

// Completes when the dialog closes.
QCoro::Task<> showAccountActivityHistoryDialog(QWidget *parent, ActivityHistoryRequest request);

// The main area of the Activity section: the selected item's result, or why there is none.
struct AccountActivityDetailsInputs {
    QList<BotPtr> bots;
    std::shared_ptr<const BotActivity> activity;
    ActivityRunLoader loadRun;
    SessionGuard isSessionCurrent;
    AttachmentOpener downloadAttachment;
};

class AccountActivityDetailsPage : public QWidget {
    Q_OBJECT
public:
    explicit AccountActivityDetailsPage(QWidget *parent = nullptr);
    void setInputs(AccountActivityDetailsInputs inputs);
    ActivityResultView *resultView() const;

private:
    AccountActivityDetailsInputs m_inputs;
    class WorkspaceTopBar *m_bar = nullptr;
    QWidget *m_body = nullptr;
    QLabel *m_message = nullptr;
    QPointer<ActivityResultView> m_view;
    QString m_viewKey;
    QString m_avatarBotId;
};

} // namespace orvo
