#pragma once

#include "models/chat_records.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/control_plane/knowledge/knowledge.h"
#include "services/files/file_service.h"
#include "ui/files/file_action_menu.h"
#include "ui/widgets/viewer/viewer_shell.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace orvo {

class BotAvatar;
class CancellationSignal;
class FileBrowserList;
class FileBrowserCrumbs;
struct FloatingChatBinding;

// What the owner hands the browser on every build; see FileBrowserState for what a change does.
struct FileBrowserInputs {
    BotPtr bot;
    // Compared by identity: another object counts as other settings.
    std::shared_ptr<const ControlPlaneSettings> settings;
    std::function<QCoro::Task<std::optional<QString>>()> readBearerToken;
    std::shared_ptr<SessionRequestRegistry> requestRegistry;
    // Replaced by the owner whenever the signed-in session changes; compared by identity.
    std::shared_ptr<const void> sessionIdentity;
    std::function<void()> onSessionExpired;
    bool configured = false;
    std::function<void()> onOpenSettings;
    FileScope initialScope = FileScope::workspace;
    // When given, a scope choice goes here instead of being applied by the browser.
    std::function<void(FileScope)> onScopeChanged;
    ViewerForward onForwardDocument;
    std::function<QCoro::Task<QList<KnowledgeSourceReference>>()> listKnowledgeSources;
    // (name, scope "workspace" or "shared", bot id or none, path, target kind)
    std::function<QCoro::Task<KnowledgeSourceReference>(QString, QString, std::optional<QString>,
                                                        QString, QString)>
        createKnowledgeSource;
    std::function<QCoro::Task<KnowledgeSourceReference>(QString sourceId, bool enabled)>
        setKnowledgeSourceEnabled;
    bool showHeader = false;
    bool showScopeSelector = false;
    bool active = false;
    std::function<std::shared_ptr<FloatingChatBinding>(QString botId)> floatingChatFor;
    QString initialPath;
    std::function<void()> onManageStorage;
    std::function<void()> onFilesChanged;
};

// The local side of the browser: the server client, panels, dialogs, the viewer, notices and
// disk. standard() gives the real ones; tests answer them.
struct FileBrowserSurfaces {
    std::function<std::unique_ptr<FileService>(QString token, const ControlPlaneSettings &)>
        makeService;
    // A suggested file name in, the chosen path out (none when cancelled).
    std::function<QCoro::Task<std::optional<QString>>(QWidget *, QString suggested)> savePath;
    // One file of any type, or none.
    std::function<QCoro::Task<std::optional<QString>>(QWidget *)> openPath;
    // Off the UI thread. The length, -1 when it cannot be read.
    std::function<QCoro::Task<std::int64_t>(QString path)> fileLength;
    // Off the UI thread; reads at most `limit` + 1 bytes.
    std::function<QCoro::Task<QByteArray>(QString path, std::int64_t limit)> readFile;
    // Writes beside the path and renames over it, off the UI thread.
    std::function<QCoro::Task<>(QString path, QByteArray bytes)> writeFile;
    // (parent, key, title, text, confirm label, danger): true only when confirmed.
    std::function<QCoro::Task<bool>(QWidget *, QString, QString, QString, QString, bool)> ask;
    std::function<QCoro::Task<>(QWidget *, DocumentViewerRequest)> openViewer;
    // A transient notice of `millis`; with an action label and callback it stays until used or
    // dismissed. (anchor, key, text, millis, action label, action)
    std::function<void(QWidget *, QString, QString, std::int64_t, QString, std::function<void()>)>
        notice;

    static FileBrowserSurfaces standard();
};

// Progress of a folder archive: bytes received and the total when stated.
struct FolderDownloadProgress {
    std::int64_t received = 0;
    std::optional<std::int64_t> total;
};

// The one state object of a browser: its inputs, its listing and every operation on entries.
// Each change emits changed(); the view redraws from it.
class FileBrowserState : public QObject {
    Q_OBJECT
public:
    explicit FileBrowserState(FileBrowserSurfaces surfaces, QObject *parent = nullptr);
    // Fires the cancel signal of every folder archive still running.
    ~FileBrowserState() override;

    // The widget that anchors dialogs and notices; the state counts as shown while it lives.
    void setView(QWidget *view) { m_view = view; }
    QWidget *view() const { return m_view; }
    // First call: as on first show. Later calls: the input-change rule.
    void setInputs(FileBrowserInputs inputs);
    const FileBrowserInputs &inputs() const { return m_inputs; }
    const FileBrowserSurfaces &surfaces() const { return m_surfaces; }

    // --- Listing and navigation ---
    FileScope scope() const { return m_scope; }
    const QString &path() const { return m_path; }
    const std::optional<FileListing> &listing() const { return m_listing; }
    bool isLoading() const { return m_loading; }
    bool isLoadingMore() const { return m_loadingMore; }
    bool isUploading() const { return m_uploading; }
    const std::optional<QString> &error() const { return m_error; }
    std::int64_t generation() const { return m_generation; }
    const std::optional<QString> &hoveredPath() const { return m_hoveredPath; }
    void setHoveredPath(std::optional<QString> path);

    QCoro::Task<> load(std::optional<QString> path = std::nullopt,
                       std::optional<FileScope> scope = std::nullopt);
    QCoro::Task<> loadMore();
    QCoro::Task<> refreshFilesAndKnowledge();
    void changeScope(FileScope scope);
    void goToBreadcrumb(const QString &path);
    void goUp();
    bool isCurrent(std::int64_t generation, const QString &botId) const;

    // --- Entries ---
    QCoro::Task<> openEntry(RemoteFileEntry entry);
    QCoro::Task<> download(RemoteFileEntry entry);
    QCoro::Task<> upload();
    QCoro::Task<> deleteEntry(RemoteFileEntry entry);
    QCoro::Task<> addToKnowledge(RemoteFileEntry entry);
    // The context menu at a point on screen.
    QCoro::Task<> showFileActions(RemoteFileEntry entry, QPoint globalPosition);
    // What the row's overflow offers, and the check and dispatch of its choice.
    FileActionFlags overflowFlags(const RemoteFileEntry &entry) const;
    std::function<void(FileAction)> overflowAction(const RemoteFileEntry &entry);

    bool isDeletePending(const RemoteFileEntry &entry) const;
    bool isDeleting(const RemoteFileEntry &entry) const;
    QString folderDownloadKey(const QString &folderPath) const;
    // None when no archive of the folder runs; a pair without bytes while it is being prepared.
    std::optional<std::optional<FolderDownloadProgress>>
    folderDownload(const QString &folderPath) const;
    int folderDownloadsRunning() const { return int(m_folderDownloads.size()); }

    // --- Knowledge ---
    QCoro::Task<> loadKnowledgeSources();
    const QList<KnowledgeSourceReference> &knowledgeSources() const { return m_knowledgeSources; }
    bool isKnowledgeLoading() const { return m_knowledgeLoading; }
    const std::optional<QString> &knowledgeError() const { return m_knowledgeError; }
    std::optional<KnowledgeSourceReference> matchingKnowledgeSource(const RemoteFileEntry &) const;
    QString knowledgeActionLabel(const RemoteFileEntry &entry) const;
    bool canAddToKnowledge(const RemoteFileEntry &entry) const;

    // Builds a client for one call, tracked by the session's registry while it runs; the lease
    // untracks, then closes it when dropped, on success and failure alike.
    struct ServiceLease {
        std::unique_ptr<FileService> service;
        SessionRequestRegistry::Untrack untrack;
        ~ServiceLease();
    };
    QCoro::Task<std::shared_ptr<ServiceLease>> openFileService();
    template <typename T>
    QCoro::Task<T> withFileService(std::function<QCoro::Task<T>(FileService &)> operation)
    {
        QCoro::Task<std::shared_ptr<ServiceLease>> opening = openFileService();
        std::shared_ptr<ServiceLease> lease = co_await std::move(opening);
        QCoro::Task<T> running = operation(*lease->service);
        if constexpr (std::is_void_v<T>) {
            co_await std::move(running);
        } else {
            co_return co_await std::move(running);
        }
    }

signals:
    void changed();

private:
    struct EntryContext {
        std::int64_t generation = 0;
        QString botId;
        FileScope scope = FileScope::workspace;
        QString path;
        std::shared_ptr<const ControlPlaneSettings> settings;
        std::shared_ptr<SessionRequestRegistry> registry;
        std::shared_ptr<const void> session;
    };

    QString botId() const;
    bool registryOpen() const;
    bool isTooLarge(const RemoteFileEntry &entry) const;
    bool listed(const QString &path, bool filesOnly) const;
    EntryContext captureContext() const;
    bool entryContextCurrent(const EntryContext &context, const QString &entryPath) const;
    bool deleteContextCurrent(const EntryContext &context) const;
    bool addContextCurrent(const EntryContext &context, const QString &entryPath) const;
    bool knowledgeCurrent(std::int64_t generation, const EntryContext &context) const;
    QString deleteKey(const RemoteFileEntry &entry) const;
    void showMessage(const QString &text);
    void sessionExpiredIfCurrent(const std::exception_ptr &failure, bool current);
    // A failure that sets `_error`: its sentence, or `fallback` for one without; a 401 ends the
    // session. Only while current.
    void recordFailure(const std::exception_ptr &failure, bool current, const QString &fallback,
                       const char *what);
    void emitChanged();
    void startLoads();

    QCoro::Task<> viewEntry(RemoteFileEntry entry);
    QCoro::Task<QByteArray> loadSibling(RemoteFileEntry entry, QString botId,
                                        std::int64_t generation, FileScope scope);
    QCoro::Task<> downloadFolder(RemoteFileEntry entry);
    QCoro::Task<> performFileAction(FileAction action, RemoteFileEntry entry);
    QCoro::Task<> performIfCurrent(FileAction action, RemoteFileEntry entry, EntryContext context);

    FileBrowserSurfaces m_surfaces;
    FileBrowserInputs m_inputs;
    bool m_hasInputs = false;
    QPointer<QWidget> m_view;

    FileScope m_scope = FileScope::workspace;
    QString m_path;
    std::optional<FileListing> m_listing;
    bool m_loading = false;
    bool m_loadingMore = false;
    bool m_uploading = false;
    std::optional<QString> m_error;
    std::int64_t m_generation = 0;
    bool m_missingFolderHandled = false;
    std::optional<QString> m_hoveredPath;
    QHash<QString, std::shared_ptr<int>> m_pendingDeletes;
    QSet<QString> m_deleting;
    std::map<QString, std::optional<FolderDownloadProgress>> m_folderDownloads;
    std::map<QString, std::shared_ptr<CancellationSignal>> m_folderDownloadCancels;
    QList<KnowledgeSourceReference> m_knowledgeSources;
    bool m_knowledgeLoading = false;
    std::optional<QString> m_knowledgeError;
    std::int64_t m_knowledgeGeneration = 0;
    QSet<QString> m_addingToKnowledge;
};

// The files of one bot's computer, one folder at a time, in its workspace or the shared folder.
class FileBrowser : public QWidget {
    Q_OBJECT
public:
    explicit FileBrowser(FileBrowserSurfaces surfaces = FileBrowserSurfaces::standard(),
                         QWidget *parent = nullptr);
    ~FileBrowser() override;

    void setInputs(FileBrowserInputs inputs);
    FileBrowserState &state() const { return *m_state; }
    FileBrowserList *list() const { return m_list; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildChrome();
    void render();
    void layoutStrip();
    void orderTabs();

    FileBrowserState *m_state = nullptr;
    bool m_shownOnce = false;
    int m_stripMode = -1;
    std::optional<FileBrowserInputs> m_heldInputs;

    QWidget *m_topBar = nullptr;
    BotAvatar *m_avatar = nullptr;
    QLabel *m_topSubtitle = nullptr;
    QWidget *m_strip = nullptr;
    QWidget *m_scopeRow = nullptr;
    QWidget *m_scopeSelector = nullptr;
    QToolButton *m_workspaceSegment = nullptr;
    QToolButton *m_sharedSegment = nullptr;
    QLabel *m_scopeInfo = nullptr;
    QLabel *m_rowScopeInfo = nullptr;
    QToolButton *m_refresh = nullptr;
    QPushButton *m_upload = nullptr;
    QToolButton *m_topRefresh = nullptr;
    QPushButton *m_topUpload = nullptr;
    FileBrowserCrumbs *m_crumbs = nullptr;
    QStackedWidget *m_contents = nullptr;
    QWidget *m_message = nullptr;
    QLabel *m_messageIcon = nullptr;
    QLabel *m_messageTitle = nullptr;
    QLabel *m_messageText = nullptr;
    QPushButton *m_messageButton = nullptr;
    QWidget *m_spinner = nullptr;
    FileBrowserList *m_list = nullptr;
    std::function<void()> m_messageAction;
};

} // namespace orvo
