#pragma once

#include "models/chat_records.h"
#include "services/control_plane/account_files/account_files.h"
#include "ui/widgets/viewer/document_viewer_dialog.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace orvo {

class SessionRequestRegistry;
class SharedFilesList;
struct SharedFileRowInputs;

// What the home hands the shared files page on every build.
struct SharedFilesPageInputs {
    QList<BotPtr> bots;
    std::optional<QString> filterBotId;
    // (limit, cursor, bot filter)
    std::function<QCoro::Task<AccountAttachmentPage>(int, std::optional<QString>,
                                                     std::optional<QString>)>
        listAttachments;
    // (bot id, attachment id)
    std::function<QCoro::Task<QByteArray>(QString, QString)> downloadAttachment;
    std::function<QCoro::Task<>(QString, QString)> deleteAttachment;
    // True when the file was already in Knowledge.
    std::function<QCoro::Task<bool>(QString, QString)> addAttachmentToKnowledge;
    std::shared_ptr<SessionRequestRegistry> requestRegistry;
    std::function<void()> onSessionExpired;
    bool configured = false;
    std::function<void()> onOpenSettings;
    bool active = false;
};

// The platform's surfaces the page opens; standard() shows the real ones, tests answer them.
struct SharedFilesPageSurfaces {
    // The chosen path, none when cancelled (a non-blocking save panel).
    std::function<QCoro::Task<std::optional<QString>>(QWidget *, QString suggestedName)> savePath;
    // Writes beside the path and renames over it, so a failed write leaves what was there.
    std::function<QCoro::Task<>(QString path, QByteArray bytes)> saveFile;
    // True only when confirmed.
    std::function<QCoro::Task<bool>(QWidget *, QString filename)> confirmDelete;
    // Completes when the viewer closes.
    std::function<QCoro::Task<>(QWidget *, DocumentViewerRequest)> openViewer;
    // A transient notice over the page (3 s).
    std::function<void(QWidget *, QString)> notice;

    static SharedFilesPageSurfaces standard();
};

// The "All files" page: the files attached to chat messages, 100 to a page, searchable over the
// pages loaded so far, each openable, savable, deletable and addable to Knowledge.
class SharedFilesPage : public QWidget {
    Q_OBJECT
public:
    explicit SharedFilesPage(SharedFilesPageSurfaces surfaces = SharedFilesPageSurfaces::standard(),
                             QWidget *parent = nullptr);
    ~SharedFilesPage() override;

    void setInputs(SharedFilesPageInputs inputs);
    const SharedFilesPageInputs &inputs() const { return m_inputs; }

    // The attachments the search lets through, in the server's order.
    QList<AccountAttachment> visibleAttachments() const;
    const QList<AccountAttachment> &loadedAttachments() const { return m_attachments; }
    std::optional<QString> error() const { return m_error; }
    bool isLoading() const { return m_loading; }
    bool isLoadingMore() const { return m_loadingMore; }
    std::int64_t generation() const { return m_generation; }

    QCoro::Task<> load();
    QCoro::Task<> loadMore();
    QCoro::Task<> open(AccountAttachment attachment);
    QCoro::Task<> save(AccountAttachment attachment);
    QCoro::Task<> deleteAttachment(AccountAttachment attachment);
    QCoro::Task<> addToKnowledge(AccountAttachment attachment);
    // Opens the file action menu of `attachment` at a point on screen.
    QCoro::Task<> showActions(AccountAttachment attachment, QPoint globalPosition);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // What a delete or an add remembered when it started.
    struct Context {
        std::int64_t generation = 0;
        std::optional<QString> filter;
        std::shared_ptr<SessionRequestRegistry> registry;
    };

    QString keyOf(const AccountAttachment &attachment) const;
    bool registryOpen() const;
    bool isCurrent(std::int64_t generation, const std::optional<QString> &filter) const;
    bool botKnown(const QString &botId) const;
    bool stillLoaded(const AccountAttachment &attachment) const;
    bool deleteStillApplies(const Context &context, const AccountAttachment &attachment) const;
    bool addStillApplies(const Context &context, const AccountAttachment &attachment) const;
    Context context() const;
    QString botName(const QString &botId) const;
    QCoro::Task<std::optional<QByteArray>> readOriginal(AccountAttachment attachment,
                                                        std::int64_t generation, bool quiet);
    QCoro::Task<QByteArray> readSibling(AccountAttachment attachment, std::int64_t generation,
                                        std::optional<QString> filter);
    QCoro::Task<> performAction(AccountAttachment attachment, int action, Context context);
    void startAfresh();
    void notify(const QString &text);
    void failWith(const std::exception_ptr &failure, const QString &fallback,
                  std::int64_t generation, const std::optional<QString> &filter, bool quiet);
    void render();
    // The rows' texts and the search's keys are made once per loaded record, the rows' texts
    // only when a row comes into view; the search narrows what it let through before.
    struct RowText {
        AccountAttachment record;
        QString botName;
        QString title;
        QString details;
        QString icon;
    };
    struct SearchKey {
        QString name;
        QString type;
    };
    void attachmentsReplaced();
    void updateVisible() const;
    SharedFileRowInputs rowInputs(int visibleIndex) const;
    void buildChrome();

    SharedFilesPageSurfaces m_surfaces;
    SharedFilesPageInputs m_inputs;
    bool m_hasInputs = false;
    bool m_shownOnce = false;

    QList<AccountAttachment> m_attachments;
    mutable QHash<QString, RowText> m_rowTexts;
    mutable QList<SearchKey> m_searchKeys;
    // Indices into m_attachments the search lets through, as of the query and the scanned prefix.
    mutable QList<int> m_visible;
    mutable QString m_visibleQuery;
    mutable QString m_visibleBotNames;
    mutable qsizetype m_visibleScanned = 0;
    std::optional<QString> m_nextCursor;
    std::optional<QString> m_error;
    bool m_loading = false;
    bool m_loadingMore = false;
    std::int64_t m_generation = 0;
    QHash<QString, int> m_pendingDeletes;
    int m_lastDeleteToken = 0;
    QSet<QString> m_deleting;
    QSet<QString> m_addingToKnowledge;
    QSet<QString> m_addedToKnowledge;
    std::optional<QString> m_hoveredKey;

    QLabel *m_subtitle = nullptr;
    QToolButton *m_refresh = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_clearSearch = nullptr;
    QWidget *m_banner = nullptr;
    QLabel *m_bannerText = nullptr;
    QStackedWidget *m_contents = nullptr;
    QWidget *m_state = nullptr;
    QLabel *m_stateTitle = nullptr;
    QLabel *m_stateText = nullptr;
    QPushButton *m_stateButton = nullptr;
    QWidget *m_progress = nullptr;
    SharedFilesList *m_list = nullptr;
    enum class StateAction { none, settings, tryAgain, loadMore };
    StateAction m_stateAction = StateAction::none;
};

} // namespace orvo
