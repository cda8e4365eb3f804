/*
 * Runs the file browser of a bot's computer: FileBrowserState holds the place, the listing, errors
 * and running operations, and FileBrowser draws them. Buttons and list signals start a coroutine
 * of the state, which borrows a file service for the request, reaches dialogs, disk and viewer
 * through FileBrowserSurfaces, and emits changed(), on which render() redraws. The place or the
 * session can change, and the state can be destroyed, during a wait. So the coroutines copy what
 * they need first and afterwards test a QPointer, then a generation number or a captured context,
 * before they apply a result.
 */
#include "ui/files/file_browser.h"

#include "core/cancellation.h"
#include "core/errors.h"
#include "core/file_names.h"
#include "core/ignored_failure.h"
#include "core/text.h"
#include "platform/worker_pool.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/files/http_computer_file_service.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/files/delete_file_dialog.h"
#include "ui/files/file_browser_rows.h"
#include "ui/files/files_metrics.h"
#include "ui/files/shared_file_rows.h"
#include "ui/files/shared_files_page.h"
#include "ui/files/shared_files_text.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/bot_avatar.h"
#include "ui/widgets/file_panel.h"
#include "ui/widgets/transient_notice.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

// 10 * 1024 * 1024 bytes. The comparisons use "greater than", so a file of exactly 10,485,760
// bytes may still be opened, downloaded and uploaded.
constexpr std::int64_t kBrowserFileLimit = 10'485'760;
constexpr std::int64_t kBrowserNoticeMillis = 3000;
constexpr std::int64_t kStorageNoticeMillis = 8000;
// Width of the whole browser from which the action strip fits in one row; 500 itself counts as
// wide.
constexpr int kStripWideWidth = 500;

const char *const kTooLargeToDownload = "Files must be 10 MB or smaller to download.";
const char *const kFolderGone = "The folder is no longer open.";

QString browserDate(const Instant &when)
{
    return when.toLocal().date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString browserFileIcon(const QString &name)
{
    // Only the part after the last dot counts, in lower case: "Photo.JPG" is an image and
    // "backup.tar.gz" is judged by "gz". A name without a dot has an empty extension and gets the
    // general icon.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    static const QStringList images = {"png", "jpg", "jpeg", "gif", "webp"};
    static const QStringList archives = {"zip", "tar", "gz"};
    static const QStringList documents = {"md", "txt", "csv"};
    if (images.contains(extension))
        return QStringLiteral("image");
    if (extension == QLatin1String("pdf"))
        return QStringLiteral("picture_as_pdf");
    if (archives.contains(extension))
        return QStringLiteral("folder_zip");
    if (documents.contains(extension))
        return QStringLiteral("description");
    return QStringLiteral("insert_drive_file");
}

// One step per whole percent with a total, else one per 256 KiB.
std::int64_t browserProgressStep(const FolderDownloadProgress &progress)
{
    // 1,572,864 of 10,485,760 bytes is step 15. A total of zero or none would make the division
    // impossible or pointless, so it falls through to the other unit, where 600,000 bytes is step
    // 2. The clamp covers a server that sends more than it announced.
    if (progress.total && *progress.total >= 1)
        return std::clamp<std::int64_t>(progress.received * 100 / *progress.total, 0, 100);
    return progress.received / 262'144;
}

// Makes a bare file name from a local path by keeping what follows the last separator:
// "C:\docs\a.txt" gives "a.txt". Backslashes count as separators on every platform. A path ending
// in a separator leaves nothing and is refused, as are "." and "..", which would name a folder in
// the target path.
QString browserCleanName(QString name)
{
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = text::trimmed(name.mid(name.lastIndexOf(QLatin1Char('/')) + 1));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        throw ControlPlaneException(QStringLiteral("This file name is invalid."));
    return name;
}

// Cuts by code points, where QString::left() could split a surrogate pair and leave half a
// character. The letter a, an emoji and the letter b cut to 2 give the a and the whole emoji,
// three QChars. A lone surrogate counts as one and is kept.
QString browserFirstCodePoints(const QString &text, int count)
{
    QString cut;
    int taken = 0;
    for (qsizetype i = 0; i < text.size() && taken < count; ++i, ++taken) {
        cut.append(text[i]);
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            cut.append(text[++i]);
    }
    return cut;
}

// Settings count as the same while their values are: the owner builds a fresh object per build.
bool browserSameSettings(const std::shared_ptr<const ControlPlaneSettings> &a,
                         const std::shared_ptr<const ControlPlaneSettings> &b)
{
    return a == b || (a && b && *a == *b);
}

// Rethrows the stored failure to read its type. Failures that are not a ControlPlaneException have
// no status, so the tests for 401, 404 and 409 are simply false for them. `failure` must not be
// null: rethrowing a null pointer is undefined, so callers test it or come straight from a catch.
std::optional<int> browserStatus(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        return error.statusCode();
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> browserOpenPanel(QWidget *parent)
{
    // The dialog deletes itself when it closes, so it is held by a QPointer, which turns null then
    // instead of dangling.
    QPointer<QFileDialog> dialog = new QFileDialog(parent ? parent->window() : nullptr,
                                                   QStringLiteral("Upload file"), QDir::homePath());
    dialog->setObjectName(QStringLiteral("file-browser-open-panel"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QCoro::Task<std::optional<QString>> choosing = chosenFilePath(dialog);
    co_return co_await std::move(choosing);
}

// Measures on the file pool so that a slow disk does not block the interface. A missing path or a
// folder gives -1, which upload() refuses together with files over the limit.
QCoro::Task<std::int64_t> browserFileLength(QString path)
{
    auto step = onPool(fileIoPool(), std::function<std::int64_t()>([path]() -> std::int64_t {
                           const QFileInfo info(path);
                           return info.exists() && info.isFile() ? info.size() : -1;
                       }));
    co_return co_await step;
}

QCoro::Task<QByteArray> browserReadFile(QString path, std::int64_t limit)
{
    auto step = onPool(fileIoPool(), std::function<QByteArray()>([path, limit] {
                           QFile file(path);
                           if (!file.open(QIODevice::ReadOnly))
                               throw UserFacingError(file.errorString());
                           // One byte more than the limit is enough to tell that a file is too
                           // large without loading the rest: with 10,485,760 at most 10,485,761
                           // bytes arrive, and upload() compares the size again.
                           return file.read(limit + 1);
                       }));
    co_return co_await step;
}

} // namespace

FileBrowserSurfaces FileBrowserSurfaces::standard()
{
    // Saving, writing and viewing are taken over from the shared files page, so both places use
    // the same ones; the rest is set up here.
    const SharedFilesPageSurfaces shared = SharedFilesPageSurfaces::standard();
    FileBrowserSurfaces surfaces;
    surfaces.makeService = [](QString token, const ControlPlaneSettings &settings) {
        return std::unique_ptr<FileService>(new HttpComputerFileService(token, settings));
    };
    surfaces.savePath = shared.savePath;
    surfaces.writeFile = shared.saveFile;
    surfaces.openViewer = shared.openViewer;
    surfaces.openPath = [](QWidget *parent) { return browserOpenPanel(parent); };
    surfaces.fileLength = [](QString path) { return browserFileLength(std::move(path)); };
    surfaces.readFile = [](QString path, std::int64_t limit) {
        return browserReadFile(std::move(path), limit);
    };
    surfaces.ask = [](QWidget *parent, QString key, QString title, QString text, QString confirm,
                      bool danger) {
        return showFileQuestion(parent, std::move(key), std::move(title), std::move(text),
                                std::move(confirm), danger);
    };
    surfaces.notice = [](QWidget *anchor, QString key, QString text, std::int64_t millis,
                         QString label, std::function<void()> action) {
        showTransientNotice(anchor, text, millis, 24,
                            TransientNoticeAction{key, label, std::move(action)});
    };
    return surfaces;
}

// --- State --------------------------------------------------------------------------------------

FileBrowserState::FileBrowserState(FileBrowserSurfaces surfaces, QObject *parent)
    : QObject(parent), m_surfaces(std::move(surfaces))
{}

FileBrowserState::~FileBrowserState()
{
    // The map is emptied before the first cancel(), so the loop runs over a local copy that stays
    // valid if cancelling leads back into code that changes the map.
    const auto cancels = std::exchange(m_folderDownloadCancels, {});
    for (const auto &[key, signal] : cancels) {
        if (signal && !signal->isCancelled())
            signal->cancel();
    }
}

FileBrowserState::ServiceLease::~ServiceLease()
{
    // Untracking comes before closing: the registry's callback holds a plain pointer to the
    // service, and it must be gone before the service is. Either member can be empty, as there may
    // be no registry, and creating the service may have thrown after the lease was made.
    if (untrack)
        untrack();
    if (service)
        service->close();
}

void FileBrowserState::emitChanged()
{
    emit changed();
}

QString FileBrowserState::botId() const
{
    return m_inputs.bot ? m_inputs.bot->id : QString();
}

bool FileBrowserState::registryOpen() const
{
    // Without a registry there is no session to end, so that counts as open.
    return !m_inputs.requestRegistry || !m_inputs.requestRegistry->isClosed();
}

bool FileBrowserState::isTooLarge(const RemoteFileEntry &entry) const
{
    return !entry.isDirectory() && entry.size > kBrowserFileLimit;
}

bool FileBrowserState::isCurrent(std::int64_t generation, const QString &id) const
{
    // The test after a wait. Each load takes a new generation, so if folder A was requested as
    // number 4 and folder B as number 5, a late answer for A fails here and cannot replace B. A
    // browser that went inactive, lost its session or shows another bot fails too.
    return m_inputs.active && registryOpen() && generation == m_generation && m_inputs.bot &&
           m_inputs.bot->id == id;
}

void FileBrowserState::setHoveredPath(std::optional<QString> path)
{
    // Setting the same path again returns early, as each change costs a full render().
    if (path == m_hoveredPath)
        return;
    m_hoveredPath = std::move(path);
    emitChanged();
}

void FileBrowserState::showMessage(const QString &text)
{
    if (m_view && m_surfaces.notice)
        m_surfaces.notice(m_view, QString(), text, kBrowserNoticeMillis, QString(), nullptr);
}

void FileBrowserState::sessionExpiredIfCurrent(const std::exception_ptr &failure, bool current)
{
    // A 401 counts only while the request is still current; a late one from a former bot or
    // session must not end the present session.
    if (current && browserStatus(failure) == 401 && m_inputs.onSessionExpired)
        m_inputs.onSessionExpired();
}

// Stores the sentence for a failed request. A failure that is no longer current leaves the state
// alone, since it belongs to a place the user has left. A ControlPlaneException brings its own
// sentence; for other failures `what` goes to the log helper and the user sees `fallback`.
void FileBrowserState::recordFailure(const std::exception_ptr &failure, bool current,
                                     const QString &fallback, const char *what)
{
    sessionExpiredIfCurrent(failure, current);
    if (!current)
        return;
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        m_error = error.message();
    } catch (...) {
        ignoreFailure(what);
        m_error = fallback;
    }
    // The body shows the error only without a listing; with one on screen a notice says it.
    if (m_listing)
        showMessage(*m_error);
}

void FileBrowserState::setInputs(FileBrowserInputs inputs)
{
    // The first inputs are taken as they are and start the first load; the comparison below needs
    // earlier inputs to compare with.
    if (!m_hasInputs) {
        m_hasInputs = true;
        m_inputs = std::move(inputs);
        m_scope = m_inputs.initialScope;
        m_path = m_inputs.initialPath;
        startLoads();
        return;
    }
    // Splits new inputs into three cases. A changed bot, session, server or initialScope goes back
    // to the initial scope and path; merely becoming active again reloads the folder that was
    // open; anything else just redraws. A different initialPath alone does not count as a change,
    // so it does not pull the user out of the present folder.
    const FileBrowserInputs before = std::exchange(m_inputs, std::move(inputs));
    const bool changedInputs = botId() != (before.bot ? before.bot->id : QString()) ||
                               bool(before.bot) != bool(m_inputs.bot) ||
                               before.configured != m_inputs.configured ||
                               !browserSameSettings(before.settings, m_inputs.settings) ||
                               before.sessionIdentity != m_inputs.sessionIdentity ||
                               before.requestRegistry != m_inputs.requestRegistry ||
                               before.initialScope != m_inputs.initialScope;
    const bool becameActive = !before.active && m_inputs.active;
    // Still announced, because render() also reads inputs that are not compared above, such as
    // showHeader and onOpenSettings.
    if (!changedInputs && !becameActive) {
        emitChanged();
        return;
    }
    // Both counters move on, so folder loads and Knowledge checks that are still waiting find
    // themselves outdated when they resume.
    ++m_generation;
    ++m_knowledgeGeneration;
    m_knowledgeSources.clear();
    m_knowledgeError.reset();
    m_knowledgeLoading = false;
    m_addingToKnowledge.clear();
    if (changedInputs) {
        m_scope = m_inputs.initialScope;
        m_path = m_inputs.initialPath;
    }
    m_listing.reset();
    // Cleared here because an outdated load does not do it: it resets the flag only while its own
    // generation is the current one.
    m_loading = false;
    startLoads();
}

void FileBrowserState::startLoads()
{
    emitChanged();
    if (m_inputs.active && m_inputs.configured && m_inputs.bot)
        home_tasks::detach(load(m_path, m_scope), "loading a folder of a bot's computer");
    // Called even without a bot or a configured server: in that case the coroutine clears what an
    // earlier check left behind.
    if (m_inputs.active)
        home_tasks::detach(loadKnowledgeSources(), "checking the Knowledge sources of files");
}

// Makes a service for one operation, wrapped in a lease that closes it when the last holder lets
// go. It gives a usable lease or throws; it does not return null, so callers need no test for it.
QCoro::Task<std::shared_ptr<FileBrowserState::ServiceLease>> FileBrowserState::openFileService()
{
    const QString ended = QStringLiteral("Your Orvo session has ended. Sign in again.");
    const std::shared_ptr<SessionRequestRegistry> registry = m_inputs.requestRegistry;
    if (registry && registry->isClosed())
        throw ControlPlaneException(ended);
    std::optional<QString> token;
    QPointer<FileBrowserState> self(this);
    // A copy: the owner may hand new inputs while the token is read.
    if (const auto read = m_inputs.readBearerToken) {
        QCoro::Task<std::optional<QString>> reading = read();
        token = co_await std::move(reading);
    }
    // With the state gone its members cannot be read, and a lease has to be returned, so this ends
    // by throwing instead of returning.
    if (!self)
        throw UserFacingError(QStringLiteral("Could not complete the Orvo server request."));
    // Tested a second time because the session can end while the token is being read; a service
    // made after that would not be closed by the registry's shutdown.
    if (registry && registry->isClosed())
        throw ControlPlaneException(ended);
    // A token of nothing but spaces is treated like none, so no request is sent with it.
    if (!token || text::trimmed(*token).isEmpty())
        throw ControlPlaneException(
            QStringLiteral("Connect an Orvo server before browsing files."));
    // The lease exists before the service does, so from its creation on the service has an owner
    // that closes it, also when a later line throws.
    auto lease = std::make_shared<ServiceLease>();
    const ControlPlaneSettings settings =
        m_inputs.settings ? *m_inputs.settings : ControlPlaneSettings{};
    lease->service = m_surfaces.makeService(*token, settings);
    if (registry) {
        FileService *service = lease->service.get();
        // The plain pointer is good for as long as the registry holds this callback, because the
        // lease's destructor takes the callback out before the service is destroyed.
        lease->untrack = registry->track([service] { service->close(); });
    }
    co_return lease;
}

// Loads the first page of a folder. No argument means "stay here", while an empty path means the
// top folder, so load() refreshes and load(QString()) goes to the top. Scope, path and listing
// change together once the answer is in; until then the former listing stays on screen. Failures
// are handled inside, so an awaiting caller does not get them.
QCoro::Task<> FileBrowserState::load(std::optional<QString> requestedPath,
                                     std::optional<FileScope> requestedScope)
{
    if (!m_inputs.active || !m_inputs.bot || !m_inputs.configured)
        co_return;
    QPointer<FileBrowserState> self(this);
    const QString path = requestedPath.value_or(m_path);
    const FileScope scope = requestedScope.value_or(m_scope);
    // Taking a new number outdates more than older loads: a view, upload or file download that
    // captured the previous one is also no longer current afterwards, even if the same folder is
    // loaded again.
    const std::int64_t generation = ++m_generation;
    const QString bot = botId();
    m_loading = true;
    m_error.reset();
    emitChanged();
    std::exception_ptr failure;
    try {
        QCoro::Task<FileListing> listing = withFileService<FileListing>(
            [bot, scope, path](FileService &service) { return service.list(bot, scope, path); });
        FileListing page = co_await std::move(listing);
        if (!self)
            co_return;
        if (isCurrent(generation, bot)) {
            m_scope = scope;
            // The path in the answer is stored rather than the requested one, so breadcrumbs and
            // later requests use the server's form of it.
            m_path = page.path;
            m_listing = std::move(page);
            m_error.reset();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        const bool current = isCurrent(generation, bot);
        // The folder the owner asked to start in may have been removed. Such a 404 leads to the
        // top folder instead of an error. The path must not be empty, or a missing top folder
        // would load itself again, and the flag lets this happen a single time.
        const bool missingFirstFolder = browserStatus(failure) == 404 && current &&
                                        !path.isEmpty() && path == m_inputs.initialPath &&
                                        !m_missingFolderHandled;
        if (missingFirstFolder) {
            m_missingFolderHandled = true;
            showMessage(QStringLiteral("That folder is no longer there. Showing the top folder."));
            // The new load runs up to its first wait right here, so it has already taken the next
            // generation and set m_loading. That is why this one returns without clearing the
            // flag.
            home_tasks::detach(load(QString(), scope), "loading the top folder");
            co_return;
        }
        recordFailure(failure, current,
                      QStringLiteral("Could not load files from the Orvo server."),
                      "loading a folder (the browser shows its own sentence)");
    }
    // An outdated load leaves the flag alone, because the newer load that replaced it may still be
    // running.
    if (isCurrent(generation, bot))
        m_loading = false;
    emitChanged();
}

// Fetches the next page and appends it. Unlike load() it keeps the present generation, as it adds
// to the same listing; a load that starts meanwhile makes this page outdated. It does nothing
// without a cursor, which is how the last page is recognized, or while another page is on its way.
QCoro::Task<> FileBrowserState::loadMore()
{
    if (!m_inputs.bot || !m_listing || !m_listing->nextCursor || m_loadingMore)
        co_return;
    QPointer<FileBrowserState> self(this);
    const std::int64_t generation = m_generation;
    const QString bot = botId();
    const FileScope scope = m_scope;
    const QString path = m_path;
    // Copied, because m_listing can be reset or replaced during the wait.
    const QString cursor = *m_listing->nextCursor;
    m_loadingMore = true;
    m_error.reset();
    emitChanged();
    std::exception_ptr failure;
    try {
        QCoro::Task<FileListing> listing =
            withFileService<FileListing>([bot, scope, path, cursor](FileService &service) {
                return service.list(bot, scope, path, cursor);
            });
        FileListing page = co_await std::move(listing);
        if (!self)
            co_return;
        // The page must fit what is on screen now. The listing may be gone, and the server's scope
        // and path are compared too, so entries of one folder cannot end up below those of
        // another.
        if (isCurrent(generation, bot) && m_listing && page.scope == m_scope &&
            page.path == m_path) {
            m_listing->entries.append(page.entries);
            // The cursor is replaced even by an empty one; that ends the paging.
            m_listing->nextCursor = page.nextCursor;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        recordFailure(failure, isCurrent(generation, bot),
                      QStringLiteral("Could not load more files."),
                      "loading more files (the browser shows its own sentence)");
    if (isCurrent(generation, bot))
        m_loadingMore = false;
    emitChanged();
}

QCoro::Task<> FileBrowserState::refreshFilesAndKnowledge()
{
    QPointer<FileBrowserState> self(this);
    // One after the other: the Knowledge check starts when the folder has been loaded, and is left
    // out if the browser was destroyed or went inactive meanwhile. A failed folder load does not
    // stop it, since load() keeps its failures to itself.
    QCoro::Task<> loading = load();
    co_await std::move(loading);
    if (!self || !m_inputs.active)
        co_return;
    QCoro::Task<> knowledge = loadKnowledgeSources();
    co_await std::move(knowledge);
}

// Switches between the two file pools. With an onScopeChanged handler nothing changes here: the
// owner is told, and new inputs with another initialScope bring the change through setInputs().
// Without one the switch happens here.
void FileBrowserState::changeScope(FileScope scope)
{
    if (scope == m_scope)
        return;
    if (m_inputs.onScopeChanged) {
        m_inputs.onScopeChanged(scope);
        return;
    }
    m_scope = scope;
    // A folder of one pool need not exist in the other, so the switch starts at the top, and the
    // old listing goes at once so that its rows are not shown under the new scope.
    m_path.clear();
    m_listing.reset();
    emitChanged();
    home_tasks::detach(load(QString(), scope), "loading the other file pool");
}

void FileBrowserState::goToBreadcrumb(const QString &path)
{
    home_tasks::detach(load(path), "opening a folder of the breadcrumbs");
}

void FileBrowserState::goUp()
{
    // "docs/2024/q1" leads to "docs/2024". "docs" has no slash and leads to the top folder, and at
    // the top this loads the top again.
    const qsizetype slash = m_path.lastIndexOf(QLatin1Char('/'));
    home_tasks::detach(load(slash < 0 ? QString() : m_path.left(slash)),
                       "opening the folder above");
}

// --- Entries ------------------------------------------------------------------------------------

bool FileBrowserState::listed(const QString &path, bool filesOnly) const
{
    if (!m_listing)
        return false;
    // Searches the entries loaded so far, so a file on a page that has not been fetched is not
    // found.
    return std::any_of(m_listing->entries.begin(), m_listing->entries.end(),
                       [&](const RemoteFileEntry &entry) {
                           return entry.path == path && (!filesOnly || entry.isRegularFile());
                       });
}

// Takes a snapshot of bot, place, session and server before a wait. Three tests compare it
// afterwards with different strictness: entryContextCurrent() for menu choices,
// deleteContextCurrent() for a running deletion and addContextCurrent() for adding to Knowledge.
FileBrowserState::EntryContext FileBrowserState::captureContext() const
{
    return EntryContext{m_generation,
                        botId(),
                        m_scope,
                        m_path,
                        m_inputs.settings,
                        m_inputs.requestRegistry,
                        m_inputs.sessionIdentity};
}

bool FileBrowserState::entryContextCurrent(const EntryContext &context,
                                           const QString &entryPath) const
{
    // The strict test for a choice made in a menu. The generation is part of it, so a reload of
    // the very same folder also drops the choice, and the entry must still be listed, as the menu
    // was opened for a row that may have gone.
    return m_generation == context.generation && m_inputs.requestRegistry == context.registry &&
           registryOpen() && m_inputs.configured &&
           browserSameSettings(m_inputs.settings, context.settings) &&
           m_inputs.sessionIdentity == context.session && botId() == context.botId &&
           m_inputs.bot && m_scope == context.scope && m_path == context.path &&
           listed(entryPath, false);
}

bool FileBrowserState::deleteContextCurrent(const EntryContext &context) const
{
    // Leaves out the generation on purpose of the deletion's length: a refresh of the same folder
    // while the server deletes does not make the result irrelevant, so it is still reported and
    // the folder reloaded. Another folder, scope, bot or server does.
    return m_inputs.requestRegistry == context.registry && registryOpen() && m_inputs.configured &&
           browserSameSettings(m_inputs.settings, context.settings) && m_inputs.bot &&
           botId() == context.botId && m_scope == context.scope && m_path == context.path;
}

bool FileBrowserState::addContextCurrent(const EntryContext &context,
                                         const QString &entryPath) const
{
    // Adds to isCurrent() the session, the server, the place and the entry itself, which must
    // still be listed as a regular file and not, say, as a folder of the same name.
    return isCurrent(context.generation, context.botId) &&
           m_inputs.requestRegistry == context.registry &&
           m_inputs.sessionIdentity == context.session && m_inputs.configured &&
           browserSameSettings(m_inputs.settings, context.settings) && m_scope == context.scope &&
           m_path == context.path && listed(entryPath, true);
}

QString FileBrowserState::deleteKey(const RemoteFileEntry &entry) const
{
    // The registry's address is part of the key, so a deletion pending in one session does not
    // block the same path in another. The key depends on the present bot and scope, so
    // deleteEntry() computes it once and keeps it over its waits.
    return QString::number(quintptr(m_inputs.requestRegistry.get()), 16) + QLatin1Char('|') +
           botId() + QLatin1Char('|') + fileScopeName(m_scope) + QLatin1Char('|') + entry.path;
}

bool FileBrowserState::isDeletePending(const RemoteFileEntry &entry) const
{
    // True from the moment the question is asked, while isDeleting() turns true only when the user
    // has confirmed and the request is sent.
    return m_pendingDeletes.contains(deleteKey(entry));
}

bool FileBrowserState::isDeleting(const RemoteFileEntry &entry) const
{
    return m_deleting.contains(deleteKey(entry));
}

QString FileBrowserState::folderDownloadKey(const QString &folderPath) const
{
    return botId() + QLatin1Char('|') + fileScopeName(m_scope) + QLatin1Char('|') + folderPath;
}

std::optional<std::optional<FolderDownloadProgress>>
FileBrowserState::folderDownload(const QString &folderPath) const
{
    // The two layers of the result mean different things: an empty outer one says that no archive
    // of this folder is running, an empty inner one that it runs but has received no bytes yet.
    const auto found = m_folderDownloads.find(folderDownloadKey(folderPath));
    if (found == m_folderDownloads.end())
        return std::nullopt;
    return found->second;
}

// A folder is entered, a file over the limit gets a notice, and other files go to the viewer. The
// size is tested before a service is opened, so a refused file costs no request.
QCoro::Task<> FileBrowserState::openEntry(RemoteFileEntry entry)
{
    if (entry.isDirectory()) {
        QCoro::Task<> loading = load(entry.path);
        co_await std::move(loading);
        co_return;
    }
    if (isTooLarge(entry)) {
        showMessage(QString::fromUtf8(kTooLargeToDownload));
        co_return;
    }
    QCoro::Task<> viewing = viewEntry(std::move(entry));
    co_await std::move(viewing);
}

// Downloads a file and opens the viewer on it, together with the other files of the folder. If the
// user moves to another folder or refreshes during the download, the viewer does not open at all.
QCoro::Task<> FileBrowserState::viewEntry(RemoteFileEntry entry)
{
    if (!m_inputs.bot || !registryOpen())
        co_return;
    QPointer<FileBrowserState> self(this);
    const std::int64_t generation = m_generation;
    const FileScope scope = m_scope;
    const QString bot = botId();
    const QString scopeName = fileScopeName(scope);
    std::exception_ptr failure;
    try {
        QCoro::Task<DownloadedFile> downloading =
            withFileService<DownloadedFile>([bot, scope, entry](FileService &service) {
                return service.download(bot, scope, entry);
            });
        DownloadedFile file = co_await std::move(downloading);
        if (!self || !isCurrent(generation, bot))
            co_return;
        DocumentViewerRequest request;
        request.filename = entry.name;
        request.bytes = std::move(file.bytes);
        request.onForward = m_inputs.onForwardDocument;
        request.chatContext = ChatContextRef::file(entry.name, scopeName, entry.path);
        if (m_inputs.floatingChatFor)
            request.floatingChat = m_inputs.floatingChatFor(bot);
        QList<ViewerFile> siblings;
        std::optional<int> index;
        // The siblings are the listed entries without folders, in listing order, and the index
        // counts in that shorter list: with a folder, b.txt and c.png, opening c.png gives index
        // 1. If the opened file is not in the listing there is no index, and the viewer gets the
        // one file alone.
        for (const RemoteFileEntry &other :
             m_listing ? m_listing->entries : QList<RemoteFileEntry>{}) {
            if (other.isDirectory())
                continue;
            if (other.path == entry.path && !index)
                index = int(siblings.size());
            ViewerFile sibling;
            sibling.name = other.name;
            sibling.chatContext = ChatContextRef::file(other.name, scopeName, other.path);
            // A sibling is fetched when the viewer asks for it, not now. The viewer may outlive
            // the browser, hence the QPointer. The lambda returns the task of loadSibling()
            // without awaiting, and that coroutine takes its arguments by value, so nothing in it
            // depends on the lambda's captures.
            sibling.load = [self, other, bot, generation, scope]() -> QCoro::Task<QByteArray> {
                if (!self)
                    throw UserFacingError(QString::fromUtf8(kFolderGone));
                return self->loadSibling(other, bot, generation, scope);
            };
            siblings.append(std::move(sibling));
        }
        if (index) {
            request.siblings = std::move(siblings);
            request.siblingIndex = index;
        }
        if (!m_surfaces.openViewer)
            co_return;
        // Awaited inside the try block, so a failure of the viewer is reported in the same way as
        // a failed download.
        QCoro::Task<> showing = m_surfaces.openViewer(m_view, std::move(request));
        co_await std::move(showing);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    recordFailure(failure, isCurrent(generation, bot), QStringLiteral("Could not open that file."),
                  "viewing a file of a bot's computer (the browser shows its own sentence)");
    emitChanged();
}

// Fetches one more file for an open viewer. The generation is the one from when the viewer opened,
// so loading a folder in the browser, even the same one, ends this. It reports by throwing rather
// than by a notice, because the caller is the viewer and shows the failure itself.
QCoro::Task<QByteArray> FileBrowserState::loadSibling(RemoteFileEntry entry, QString bot,
                                                      std::int64_t generation, FileScope scope)
{
    if (!isCurrent(generation, bot))
        throw UserFacingError(QString::fromUtf8(kFolderGone));
    if (isTooLarge(entry))
        throw ControlPlaneException(QString::fromUtf8(kTooLargeToDownload));
    QPointer<FileBrowserState> self(this);
    QCoro::Task<DownloadedFile> downloading = withFileService<DownloadedFile>(
        [bot, scope, entry](FileService &service) { return service.download(bot, scope, entry); });
    DownloadedFile file = co_await std::move(downloading);
    // A destroyed browser and a changed place get the same sentence; `self` is tested first
    // because isCurrent() reads members.
    if (!self || !isCurrent(generation, bot))
        throw UserFacingError(QString::fromUtf8(kFolderGone));
    co_return std::move(file.bytes);
}

// Saves a file in three waits: the target path, the bytes, the writing. The path is asked for
// first, so dismissing the panel costs no download, and a change of place before the writing ends
// the operation without a word.
QCoro::Task<> FileBrowserState::download(RemoteFileEntry entry)
{
    if (entry.isDirectory()) {
        QCoro::Task<> archiving = downloadFolder(std::move(entry));
        co_await std::move(archiving);
        co_return;
    }
    if (!m_inputs.bot || !registryOpen() || !m_surfaces.savePath)
        co_return;
    if (isTooLarge(entry)) {
        showMessage(QString::fromUtf8(kTooLargeToDownload));
        co_return;
    }
    QPointer<FileBrowserState> self(this);
    const std::int64_t generation = m_generation;
    const FileScope scope = m_scope;
    const QString bot = botId();
    const QString shownName = files::displayedFileName(entry.name);
    std::exception_ptr failure;
    try {
        // The shown name is made fit for a local file name, and "file" is the fallback handed over
        // for a name that does not yield one.
        QCoro::Task<std::optional<QString>> asking = m_surfaces.savePath(
            m_view, safeFileName(files::displayedFileName(entry.name), QStringLiteral("file")));
        const std::optional<QString> target = co_await std::move(asking);
        if (!self || !target || !isCurrent(generation, bot))
            co_return;
        QCoro::Task<DownloadedFile> downloading =
            withFileService<DownloadedFile>([bot, scope, entry](FileService &service) {
                return service.download(bot, scope, entry);
            });
        DownloadedFile file = co_await std::move(downloading);
        if (!self || !isCurrent(generation, bot))
            co_return;
        QCoro::Task<> writing = m_surfaces.writeFile(*target, std::move(file.bytes));
        co_await std::move(writing);
        if (!self)
            co_return;
        // The file has been written at this point in any case; only the notice is left out when
        // the user has moved on.
        if (isCurrent(generation, bot))
            showMessage(QStringLiteral("Saved ") + shownName + QLatin1Char('.'));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    recordFailure(failure, isCurrent(generation, bot),
                  QStringLiteral("Could not download that file."),
                  "downloading a file of a bot's computer (the browser says it could not)");
    emitChanged();
}

// Has a folder packed and writes the zip to the chosen path. Unlike a single file it goes on when
// the user opens another folder, so once it has started, its progress and result are not tied to
// the generation. The 10 MB limit does not apply: isTooLarge() is false for folders, and the
// service is given the path instead of returning the bytes.
QCoro::Task<> FileBrowserState::downloadFolder(RemoteFileEntry entry)
{
    if (!m_inputs.bot || !registryOpen() || !m_surfaces.savePath)
        co_return;
    QPointer<FileBrowserState> self(this);
    const QString key = folderDownloadKey(entry.path);
    // One archive per folder at a time.
    if (m_folderDownloads.count(key))
        co_return;
    const std::int64_t generation = m_generation;
    const FileScope scope = m_scope;
    const QString bot = botId();
    const QString archiveName = HttpComputerFileService::folderZipName(entry);
    const QString shownName = files::displayedFileName(archiveName);
    // Tells below whether the map entries belong to this run; a run that failed in the save panel
    // must not remove those of another.
    bool started = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<QString>> asking =
            m_surfaces.savePath(m_view, safeFileName(shownName, QStringLiteral("folder.zip")));
        const std::optional<QString> target = co_await std::move(asking);
        // The key is looked up again because a second request for the same folder can get past the
        // first test while the panel is open. The one that answers first wins and the other ends
        // here.
        if (!self || !target || !isCurrent(generation, bot) || m_folderDownloads.count(key))
            co_return;
        auto cancel = std::make_shared<CancellationSignal>();
        m_folderDownloadCancels[key] = cancel;
        // An entry without progress is what the row shows as "Preparing zip…".
        m_folderDownloads[key] = std::nullopt;
        started = true;
        emitChanged();
        FolderZipProgress progress = [self, key](std::int64_t received,
                                                 std::optional<std::int64_t> total) {
            // Reports without bytes are skipped, so the row stays at "Preparing zip…" until data
            // arrives.
            if (!self || received <= 0)
                return;
            // Looked up by key at each report, because the entry is erased when the download ends
            // and a late report must not bring it back.
            const auto found = self->m_folderDownloads.find(key);
            if (found == self->m_folderDownloads.end())
                return;
            const FolderDownloadProgress next{received, total};
            const std::int64_t before = found->second ? browserProgressStep(*found->second) : -1;
            // Redraws when the visible step changes, not at each chunk: of 10,000,000 bytes,
            // 1,100,000 and 1,150,000 are both step 11, so the second one is dropped. The first
            // report always gets through, as there is no earlier one.
            if (!found->second || before != browserProgressStep(next)) {
                found->second = next;
                self->emitChanged();
            }
        };
        const QString path = *target;
        QCoro::Task<> archiving = withFileService<void>(
            [bot, scope, entry, path, cancel, progress](FileService &service) {
                return service.downloadFolderZip(bot, scope, entry, path, cancel, progress);
            });
        co_await std::move(archiving);
        if (self)
            showMessage(QStringLiteral("Saved ") + shownName + QLatin1Char('.'));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Cleared for success and failure alike, and before the failure is reported, so the row can
    // offer the download again.
    if (started && m_folderDownloads.count(key)) {
        m_folderDownloads.erase(key);
        m_folderDownloadCancels.erase(key);
        emitChanged();
    }
    if (!failure)
        co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        // Folder downloads report by notice alone and leave m_error as it is, since that describes
        // the listing. Except for the 401, the notice appears wherever the user is by now.
        if (error.statusCode() == 401)
            sessionExpiredIfCurrent(failure, isCurrent(generation, bot));
        else
            showMessage(error.message());
    } catch (...) {
        ignoreFailure("downloading a folder as a zip (the browser says it could not)");
        showMessage(QStringLiteral("Could not download that folder."));
    }
}

// Takes one local file through choosing, measuring, a name check, reading and sending to the
// folder that was open at the start. If the place changes on the way, the remaining steps are
// skipped.
QCoro::Task<> FileBrowserState::upload()
{
    if (!m_inputs.bot || m_uploading || !registryOpen())
        co_return;
    QPointer<FileBrowserState> self(this);
    const std::int64_t generation = m_generation;
    const FileScope scope = m_scope;
    const QString folder = m_path;
    const QString bot = botId();
    // Set before the panel opens, so a second press cannot open another one. It has to be cleared
    // at the very end, which is why the steps below are nested: inside the try block the coroutine
    // returns early only when the state itself is gone.
    m_uploading = true;
    m_error.reset();
    emitChanged();
    std::exception_ptr failure;
    try {
        std::optional<QString> chosen;
        if (m_surfaces.openPath) {
            QCoro::Task<std::optional<QString>> asking = m_surfaces.openPath(m_view);
            chosen = co_await std::move(asking);
        }
        if (self && chosen && isCurrent(generation, bot)) {
            QCoro::Task<std::int64_t> measuring = m_surfaces.fileLength(*chosen);
            const std::int64_t length = co_await std::move(measuring);
            if (!self)
                co_return;
            if (isCurrent(generation, bot)) {
                // Tested before the file is read, so a huge file is not loaded just to be refused.
                // The -1 of a path that is not a regular file gets the same sentence.
                if (length < 0 || length > kBrowserFileLimit)
                    throw ControlPlaneException(QStringLiteral("Files must be 10 MB or smaller."));
                const QString name = browserCleanName(*chosen);
                // In folder "docs" the file a.txt goes to "docs/a.txt"; in the top folder, whose
                // path is empty, it is just "a.txt", without a leading slash.
                const QString target = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
                bool overwrite = false;
                bool goOn = true;
                // A copy, so `same` points into a list that stays put while the question below is
                // waiting.
                const QList<RemoteFileEntry> entries =
                    m_listing ? m_listing->entries : QList<RemoteFileEntry>{};
                // Compares with the entries loaded so far. If the name is on a page not yet
                // fetched, no question is asked and the request goes out with overwrite false.
                const auto same = std::find_if(entries.begin(), entries.end(),
                                               [&](const auto &e) { return e.name == name; });
                if (same != entries.end() && same->isDirectory()) {
                    showMessage(QStringLiteral("A folder with that name already exists."));
                    goOn = false;
                } else if (same != entries.end()) {
                    QCoro::Task<bool> confirming = m_surfaces.ask(
                        m_view, QStringLiteral("replace-file"),
                        QStringLiteral("Replace this file?"),
                        QString::fromUtf8("A file named “") + files::displayedFileName(name) +
                            QString::fromUtf8("” already exists in this folder."),
                        QStringLiteral("Replace"), false);
                    overwrite = co_await std::move(confirming);
                    if (!self)
                        co_return;
                    // The answer alone is not enough: the question named "this folder", so it
                    // holds only while that folder is still the one shown.
                    goOn = overwrite && isCurrent(generation, bot);
                }
                if (goOn) {
                    QCoro::Task<QByteArray> reading =
                        m_surfaces.readFile(*chosen, kBrowserFileLimit);
                    QByteArray bytes = co_await std::move(reading);
                    if (!self)
                        co_return;
                    if (isCurrent(generation, bot)) {
                        // The file may have grown since it was measured; readFile() returns up to
                        // one byte over the limit so that this shows.
                        if (bytes.size() > kBrowserFileLimit)
                            throw ControlPlaneException(
                                QStringLiteral("Files must be 10 MB or smaller."));
                        QCoro::Task<UploadedFile> uploading = withFileService<UploadedFile>(
                            [bot, scope, target, bytes, overwrite](FileService &service) {
                                return service.upload(bot, scope, target, bytes, overwrite);
                            });
                        co_await std::move(uploading);
                        if (!self)
                            co_return;
                        // Told even if the user has moved on, because the stored files did change;
                        // the notice and the reload below are for the folder still on screen.
                        if (m_inputs.onFilesChanged)
                            m_inputs.onFilesChanged();
                        if (isCurrent(generation, bot)) {
                            showMessage(QStringLiteral("Uploaded ") +
                                        files::displayedFileName(name) + QLatin1Char('.'));
                            // The reload takes a new generation, so `generation` is outdated from
                            // here on. It does not throw, so a failed reload is not reported as a
                            // failed upload.
                            QCoro::Task<> reloading = load();
                            co_await std::move(reloading);
                        }
                    }
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        const bool current = isCurrent(generation, bot);
        std::optional<QString> storageFull;
        try {
            std::rethrow_exception(failure);
        } catch (const ControlPlaneException &error) {
            // A full storage is singled out by its code, not by its text, because it gets a longer
            // notice with a way out instead of the usual error.
            if (error.code() == QLatin1String("storage_full"))
                storageFull = error.message();
        } catch (...) {
            // not a refusal of the server: recorded below
        }
        if (storageFull) {
            if (m_inputs.onFilesChanged)
                m_inputs.onFilesChanged();
            if (current && m_view && m_surfaces.notice) {
                // The button appears only if the owner gave a handler; an empty label stands for
                // no button. The handler is copied, as the notice can outlive the present inputs.
                const std::function<void()> manage = m_inputs.onManageStorage;
                m_surfaces.notice(m_view, QStringLiteral("file-storage-full"), *storageFull,
                                  kStorageNoticeMillis,
                                  manage ? QStringLiteral("Manage storage") : QString(), manage);
            }
        } else {
            recordFailure(failure, current, QStringLiteral("Could not upload that file."),
                          "uploading a file (the browser says it could not)");
        }
    }
    m_uploading = false;
    emitChanged();
}

// Asks, deletes and reloads. The row is marked as pending for the whole time, from the question to
// the end, which blocks a second question for the same file.
QCoro::Task<> FileBrowserState::deleteEntry(RemoteFileEntry entry)
{
    if (!m_inputs.bot || !entry.isRegularFile() || !registryOpen())
        co_return;
    QPointer<FileBrowserState> self(this);
    const EntryContext started = captureContext();
    const QString key = deleteKey(entry);
    if (m_pendingDeletes.contains(key))
        co_return;
    // Serves as an identity, its value is not used: at the end the entry is removed only if it
    // still holds this very pointer.
    const auto token = std::make_shared<int>(0);
    m_pendingDeletes.insert(key, token);
    emitChanged();
    const QString bot = started.botId;
    const FileScope scope = started.scope;
    // For docs/a.txt in the shared pool the question reads: Permanently delete “docs/a.txt” from
    // the shared folder? This cannot be undone. A sentence on the other bot computers follows. The
    // full path is shown, so files of the same name in different folders can be told apart.
    const QString where = scope == FileScope::shared
                              ? QStringLiteral("the shared folder")
                              : files::displayedFileName(m_inputs.bot->name) +
                                    QString::fromUtf8("’s private workspace");
    QString question = QString::fromUtf8("Permanently delete “") +
                       files::displayedFileName(entry.path) + QString::fromUtf8("” from ") + where +
                       QStringLiteral("? This cannot be undone.");
    if (scope == FileScope::shared)
        question +=
            QStringLiteral(" Other bot computers using the shared folder will lose access too.");
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> asking = m_surfaces.ask(m_view, QStringLiteral("delete-file"),
                                                  QStringLiteral("Delete file permanently?"),
                                                  question, QStringLiteral("Delete"), true);
        const bool confirmed = co_await std::move(asking);
        if (!self)
            co_return;
        // Stricter than the test after the deletion: here the generation must match too, so a
        // confirmation is dropped if the folder was reloaded while the question was open. Nothing
        // has been sent at this point.
        if (confirmed && isCurrent(started.generation, bot) && deleteContextCurrent(started)) {
            m_deleting.insert(key);
            emitChanged();
            QCoro::Task<> deleting =
                withFileService<void>([bot, scope, entry](FileService &service) {
                    return service.deleteFile(bot, scope, entry);
                });
            co_await std::move(deleting);
            if (!self)
                co_return;
            // Comes before the test of the place, because the file is gone whatever folder is
            // shown by now.
            if (m_inputs.onFilesChanged)
                m_inputs.onFilesChanged();
            if (deleteContextCurrent(started)) {
                showMessage(QStringLiteral("Deleted ") + files::displayedFileName(entry.name) +
                            QLatin1Char('.'));
                QCoro::Task<> reloading = load(started.path, started.scope);
                co_await std::move(reloading);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // Judged by the looser test: after a mere refresh of the folder the user still learns that
        // the deletion failed, while in another folder it stays silent.
        const bool current = deleteContextCurrent(started);
        try {
            std::rethrow_exception(failure);
        } catch (const ControlPlaneException &error) {
            if (error.statusCode() == 401) {
                sessionExpiredIfCurrent(failure, current);
            } else if (current) {
                // The notice tells the user now; m_error is what the body would show if there were
                // no listing.
                showMessage(error.message());
                m_error = error.message();
            }
        } catch (...) {
            ignoreFailure("deleting a file of a bot's computer (the browser says it could not)");
            if (current) {
                showMessage(QStringLiteral("Could not delete that file."));
                m_error = QStringLiteral("Could not delete that file.");
            }
        }
    }
    // Uses the saved key, since deleteKey() would now follow a changed bot or scope. A key that is
    // no longer there yields a null pointer, which does not equal the token.
    if (m_pendingDeletes.value(key) == token) {
        m_pendingDeletes.remove(key);
        m_deleting.remove(key);
    }
    emitChanged();
}

// What the chevron menu of a row offers in the present state; render() asks again at each change.
// Opening and downloading wait for a load to finish, and a folder being packed cannot be
// downloaded a second time.
FileActionFlags FileBrowserState::overflowFlags(const RemoteFileEntry &entry) const
{
    FileActionFlags flags;
    flags.canOpen = !m_loading;
    flags.canDownload =
        !m_loading && !isTooLarge(entry) && !m_folderDownloads.count(folderDownloadKey(entry.path));
    flags.knowledgeLabel = knowledgeActionLabel(entry);
    flags.canAddToKnowledge = !m_addingToKnowledge.contains(entry.path) && canAddToKnowledge(entry);
    flags.canDelete = entry.isRegularFile() && !m_loading && !isDeletePending(entry);
    return flags;
}

std::function<void(FileAction)> FileBrowserState::overflowAction(const RemoteFileEntry &entry)
{
    const QPointer<FileBrowserState> self(this);
    // Captured when the row gets its handler, not when the user chooses, so a choice made in a
    // menu opened before a change of folder is recognized and dropped.
    const EntryContext captured = captureContext();
    return [self, entry, captured](FileAction action) {
        if (self)
            home_tasks::detach(self->performIfCurrent(action, entry, captured),
                               "acting on a file of a bot's computer");
    };
}

// The same actions for a menu opened at a point. The flags are fixed at the moment it opens, so
// the state may have changed by the time of the choice; performIfCurrent() compares the context
// taken before the menu, and the operations test their own conditions again.
QCoro::Task<> FileBrowserState::showFileActions(RemoteFileEntry entry, QPoint globalPosition)
{
    if (!m_inputs.bot)
        co_return;
    QPointer<FileBrowserState> self(this);
    const EntryContext captured = captureContext();
    FileActionFlags flags;
    flags.canOpen = true;
    flags.canDownload =
        !isTooLarge(entry) && !m_folderDownloads.count(folderDownloadKey(entry.path));
    flags.knowledgeLabel = knowledgeActionLabel(entry);
    flags.canAddToKnowledge = !m_addingToKnowledge.contains(entry.path) && canAddToKnowledge(entry);
    flags.canDelete = entry.isRegularFile() && !m_loading && !isDeletePending(entry);
    QCoro::Task<std::optional<FileAction>> menu = showFileActionMenu(flags, m_view, globalPosition);
    const std::optional<FileAction> chosen = co_await std::move(menu);
    if (!self || !chosen)
        co_return;
    QCoro::Task<> acting = performIfCurrent(*chosen, std::move(entry), captured);
    co_await std::move(acting);
}

QCoro::Task<> FileBrowserState::performIfCurrent(FileAction action, RemoteFileEntry entry,
                                                 EntryContext context)
{
    // Drops the choice silently if the row it was made for is no longer what is on screen.
    if (!entryContextCurrent(context, entry.path))
        co_return;
    QCoro::Task<> acting = performFileAction(action, std::move(entry));
    co_await std::move(acting);
}

QCoro::Task<> FileBrowserState::performFileAction(FileAction action, RemoteFileEntry entry)
{
    switch (action) {
    case FileAction::open: {
        QCoro::Task<> opening = openEntry(std::move(entry));
        co_await std::move(opening);
        break;
    }
    case FileAction::download: {
        QCoro::Task<> downloading = download(std::move(entry));
        co_await std::move(downloading);
        break;
    }
    case FileAction::addToKnowledge: {
        QCoro::Task<> adding = addToKnowledge(std::move(entry));
        co_await std::move(adding);
        break;
    }
    case FileAction::deleteFile: {
        QCoro::Task<> deleting = deleteEntry(std::move(entry));
        co_await std::move(deleting);
        break;
    }
    }
}

// --- Knowledge ----------------------------------------------------------------------------------

bool FileBrowserState::knowledgeCurrent(std::int64_t generation, const EntryContext &context) const
{
    // Knowledge has a counter of its own, because its sources belong to a bot and scope and not to
    // a folder. Opening another folder therefore does not outdate a running check, and the path is
    // not compared either.
    return m_knowledgeGeneration == generation && m_inputs.requestRegistry == context.registry &&
           registryOpen() && m_inputs.sessionIdentity == context.session && m_inputs.active &&
           m_inputs.configured && browserSameSettings(m_inputs.settings, context.settings) &&
           m_inputs.bot && botId() == context.botId && m_scope == context.scope;
}

QCoro::Task<> FileBrowserState::loadKnowledgeSources()
{
    if (!m_inputs.active || !m_inputs.configured || !m_inputs.bot || !registryOpen() ||
        !m_inputs.listKnowledgeSources) {
        // With nothing to ask, what is known is cleared. The counter moves on so that a check
        // still waiting does not fill in its sources afterwards.
        ++m_knowledgeGeneration;
        m_knowledgeSources.clear();
        m_addingToKnowledge.clear();
        m_knowledgeError.reset();
        m_knowledgeLoading = false;
        co_return;
    }
    QPointer<FileBrowserState> self(this);
    const std::int64_t generation = ++m_knowledgeGeneration;
    const EntryContext started = captureContext();
    m_knowledgeLoading = true;
    m_knowledgeError.reset();
    emitChanged();
    std::exception_ptr failure;
    try {
        // A copy, as the owner may replace the inputs, and the function in them, while the task
        // runs.
        const auto list = m_inputs.listKnowledgeSources;
        QCoro::Task<QList<KnowledgeSourceReference>> listing = list();
        QList<KnowledgeSourceReference> sources = co_await std::move(listing);
        if (!self)
            co_return;
        if (knowledgeCurrent(generation, started)) {
            m_knowledgeSources = std::move(sources);
            m_knowledgeError.reset();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const bool current = knowledgeCurrent(generation, started);
    if (failure && current) {
        // After a failure the old sources are dropped rather than kept: the menus then say
        // "Knowledge unavailable" and canAddToKnowledge() refuses, instead of answering from a
        // list that may be outdated.
        m_knowledgeSources.clear();
        try {
            std::rethrow_exception(failure);
        } catch (const ControlPlaneException &error) {
            m_knowledgeError = error.message();
        } catch (...) {
            ignoreFailure("checking Knowledge sources (the menus say so)");
            m_knowledgeError = QStringLiteral("Could not check Knowledge sources.");
        }
    }
    // An outdated check leaves the flag to whatever outdated it: a newer check or a reset.
    if (current)
        m_knowledgeLoading = false;
    emitChanged();
}

std::optional<KnowledgeSourceReference>
FileBrowserState::matchingKnowledgeSource(const RemoteFileEntry &entry) const
{
    // Finds the source that decides about an entry, in three passes by rank: an enabled folder
    // that contains it, then an enabled source for the file itself, then a disabled one. A
    // disabled file source thus cannot hide that the folder above already includes the file. It
    // still has to be found, because addToKnowledge() turns it on instead of making a second one.
    // Disabled folders do not match.
    if (!m_inputs.bot)
        return std::nullopt;
    const QString bot = botId();
    // A workspace belongs to one bot, so the bot must match; a shared source must carry no bot.
    const auto matchesPool = [&](const KnowledgeSourceReference &source) {
        if (m_scope == FileScope::workspace)
            return source.scope == QLatin1String("workspace") && source.botId == bot;
        return source.scope == QLatin1String("shared") && !source.botId;
    };
    const auto covers = [&](const KnowledgeSourceReference &source) {
        // The slash keeps sibling names apart: a source "docs" covers "docs/a.txt" but not
        // "docs-old/a.txt". An empty path is the whole pool.
        return source.path.isEmpty() || source.path == entry.path ||
               entry.path.startsWith(source.path + QLatin1Char('/'));
    };
    const auto pass = [&](auto &&wanted) -> std::optional<KnowledgeSourceReference> {
        for (const KnowledgeSourceReference &source : m_knowledgeSources) {
            if (source.referenceKind == QLatin1String("attachment") || !matchesPool(source))
                continue;
            if (wanted(source))
                return source;
        }
        return std::nullopt;
    };
    if (auto found = pass([&](const auto &s) {
            return s.enabled && s.targetKind == QLatin1String("folder") && covers(s);
        }))
        return found;
    if (auto found = pass([&](const auto &s) {
            return s.enabled && s.targetKind == QLatin1String("file") && s.path == entry.path;
        }))
        return found;
    return pass([&](const auto &s) {
        return !s.enabled && s.targetKind == QLatin1String("file") && s.path == entry.path;
    });
}

QString FileBrowserState::knowledgeActionLabel(const RemoteFileEntry &entry) const
{
    // The order matters: while a check runs or after it failed, the known sources say nothing
    // reliable, so those two states come before the lookup.
    if (m_knowledgeLoading)
        return QStringLiteral("Checking Knowledge…");
    if (m_knowledgeError)
        return QStringLiteral("Knowledge unavailable");
    const std::optional<KnowledgeSourceReference> source = matchingKnowledgeSource(entry);
    if (source && source->enabled)
        return QStringLiteral("Already in Knowledge");
    return QStringLiteral("Add to Knowledge");
}

bool FileBrowserState::canAddToKnowledge(const RemoteFileEntry &entry) const
{
    if (!entry.isRegularFile() || m_knowledgeLoading || m_knowledgeError)
        return false;
    const std::optional<KnowledgeSourceReference> source = matchingKnowledgeSource(entry);
    // A disabled source does not stand in the way; adding enables it.
    return !source || !source->enabled;
}

// Adds a file by enabling its disabled source or, without one, by creating a source. The path is
// kept in m_addingToKnowledge meanwhile, which disables the menu entry. The list of sources is
// then updated from the answer, without asking for it again.
QCoro::Task<> FileBrowserState::addToKnowledge(RemoteFileEntry entry)
{
    if (!m_inputs.bot || !entry.isRegularFile() || !registryOpen())
        co_return;
    const std::optional<KnowledgeSourceReference> matching = matchingKnowledgeSource(entry);
    const QString already = QStringLiteral("This file is already included in Knowledge.");
    if (matching && matching->enabled) {
        showMessage(already);
        co_return;
    }
    QPointer<FileBrowserState> self(this);
    const EntryContext started = captureContext();
    m_addingToKnowledge.insert(entry.path);
    emitChanged();
    std::exception_ptr failure;
    try {
        std::optional<KnowledgeSourceReference> result;
        const auto enable = m_inputs.setKnowledgeSourceEnabled;
        const auto create = m_inputs.createKnowledgeSource;
        if (matching && enable) {
            QCoro::Task<KnowledgeSourceReference> enabling = enable(matching->id, true);
            result = co_await std::move(enabling);
        } else if (create) {
            const bool workspace = started.scope == FileScope::workspace;
            // The name is cut to 80 code points. The bot's id goes along for a workspace file
            // only, which agrees with matchesPool above: a shared source has no bot.
            QCoro::Task<KnowledgeSourceReference> creating =
                create(browserFirstCodePoints(entry.name, 80), fileScopeName(started.scope),
                       workspace ? std::optional<QString>(started.botId) : std::nullopt, entry.path,
                       QStringLiteral("file"));
            result = co_await std::move(creating);
        }
        if (!self)
            co_return;
        if (result && addContextCurrent(started, entry.path)) {
            QList<KnowledgeSourceReference> sources;
            // A source with the same id is replaced rather than kept beside the new one; otherwise
            // an enabled source would still have its disabled twin in the list.
            for (const KnowledgeSourceReference &source : std::as_const(m_knowledgeSources)) {
                if (source.id != result->id)
                    sources.append(source);
            }
            sources.append(*result);
            m_knowledgeSources = std::move(sources);
            showMessage(QStringLiteral("Added ") + files::displayedFileName(entry.name) +
                        QStringLiteral(" to Knowledge. Indexing has started."));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Handled outside the catch block because C++ does not allow co_await in a handler, and the
    // conflict case below has to wait for a reload.
    if (failure && addContextCurrent(started, entry.path)) {
        std::optional<QString> message;
        try {
            std::rethrow_exception(failure);
        } catch (const ControlPlaneException &error) {
            message = error.message();
        } catch (...) {
            ignoreFailure("adding a file to Knowledge (the browser says it could not)");
        }
        // Set when nothing more needs saying; otherwise the failure's own sentence is shown at the
        // end.
        bool shown = false;
        if (message && browserStatus(failure) == 409 && m_inputs.listKnowledgeSources) {
            // Someone added it meanwhile: the reloaded sources tell whether it is in now.
            std::optional<QList<KnowledgeSourceReference>> reloaded;
            try {
                const auto list = m_inputs.listKnowledgeSources;
                QCoro::Task<QList<KnowledgeSourceReference>> listing = list();
                reloaded = co_await std::move(listing);
            } catch (...) {
                ignoreFailure("reloading Knowledge sources after a conflict");
            }
            if (!self)
                co_return;
            // The user has moved on during the reload: neither the sources nor a notice would fit
            // the place now shown.
            if (reloaded && !addContextCurrent(started, entry.path)) {
                shown = true;
            } else if (reloaded) {
                m_knowledgeSources = std::move(*reloaded);
                const std::optional<KnowledgeSourceReference> now = matchingKnowledgeSource(entry);
                // If the file is included now, the conflict is good news and is told as such. If
                // not, or if the reload failed, the server's sentence is shown instead.
                if (now && now->enabled) {
                    showMessage(already);
                    shown = true;
                }
            }
        }
        if (!shown)
            showMessage(message.value_or(QStringLiteral("Could not add this file to Knowledge.")));
    }
    m_addingToKnowledge.remove(entry.path);
    emitChanged();
}

// --- View ---------------------------------------------------------------------------------------

namespace {

QPushButton *browserUploadButton(const QString &key, bool compact, QWidget *parent)
{
    auto *button = new QPushButton(QStringLiteral("Upload"), parent);
    button->setObjectName(key);
    button->setToolTip(QStringLiteral("Upload files"));
    button->setAccessibleName(QStringLiteral("Upload files"));
    design::setVariant(button, design::Variant::filledButton);
    if (compact)
        button->setStyleSheet(
            QStringLiteral("QPushButton { padding: 4px 10px; font-size: 12px; }"));
    return button;
}

QToolButton *browserSegment(const QString &label, QStringView icon, QWidget *parent)
{
    auto *segment = new QToolButton(parent);
    segment->setText(label);
    segment->setAccessibleName(label);
    segment->setCheckable(true);
    // Auto-exclusive buttons need the same parent to act as a group; both segments are children of
    // m_scopeSelector.
    segment->setAutoExclusive(true);
    segment->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    segment->setIcon(design::icon(icon, design::color(design::Role::text), 16));
    segment->setCursor(Qt::PointingHandCursor);
    return segment;
}

} // namespace

FileBrowser::FileBrowser(FileBrowserSurfaces surfaces, QWidget *parent)
    : QWidget(parent), m_state(new FileBrowserState(std::move(surfaces), this))
{
    setObjectName(QStringLiteral("file-browser"));
    setAccessibleName(QStringLiteral("Files"));
    m_state->setView(this);
    // The widgets have to exist before changed() is connected, as render() uses them without
    // testing for null.
    buildChrome();
    connect(m_state, &FileBrowserState::changed, this, &FileBrowser::render);
}

FileBrowser::~FileBrowser() = default;

// Creates the widgets once; render() later only fills, shows and hides them. The refresh and
// upload buttons exist twice, in the top bar and in the strip, under the same object names, and
// render() shows one of the two bars. The strip gets no layout here: layoutStrip() builds it when
// inputs and width are known.
void FileBrowser::buildChrome()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_topBar = new QWidget(this);
    m_topBar->setObjectName(QStringLiteral("workspace-topbar"));
    m_topBar->setFixedHeight(files::topBarHeight);
    auto *top = new QHBoxLayout(m_topBar);
    top->setContentsMargins(16, 0, 12, 0);
    top->setSpacing(12);
    m_avatar = new BotAvatar(m_topBar);
    top->addWidget(m_avatar);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto *title = new QLabel(QStringLiteral("Files"), m_topBar);
    design::applyTextStyle(title, design::TextRole::calmRowTitle);
    titles->addStretch(1);
    titles->addWidget(title);
    m_topSubtitle = new QLabel(m_topBar);
    // Bot names are data, so they are shown as plain text; a label would otherwise render markup
    // found in them.
    m_topSubtitle->setTextFormat(Qt::PlainText);
    // Ignoring the width hint lets a long name be cut off instead of forcing the window to stay
    // wide.
    m_topSubtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    design::applyTextStyle(m_topSubtitle, design::TextRole::calmRowSubtitle);
    titles->addWidget(m_topSubtitle);
    titles->addStretch(1);
    top->addLayout(titles, 1);
    m_topRefresh = filesIconButton(QStringLiteral("file-browser-refresh"), u"refresh",
                                   QStringLiteral("Refresh files"), m_topBar);
    top->addWidget(m_topRefresh);
    m_topUpload = browserUploadButton(QStringLiteral("file-browser-upload"), false, m_topBar);
    top->addWidget(m_topUpload);
    layout->addWidget(m_topBar);

    m_strip = new QWidget(this);
    m_strip->setObjectName(QStringLiteral("file-browser-action-strip"));
    layout->addWidget(m_strip);
    m_scopeSelector = new QWidget(this);
    auto *segments = new QHBoxLayout(m_scopeSelector);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_workspaceSegment = browserSegment(QStringLiteral("Workspace"), u"lock", m_scopeSelector);
    m_sharedSegment = browserSegment(QStringLiteral("Shared"), u"group", m_scopeSelector);
    segments->addWidget(m_workspaceSegment);
    segments->addWidget(m_sharedSegment);
    connect(m_workspaceSegment, &QToolButton::clicked, this,
            [this] { m_state->changeScope(FileScope::workspace); });
    connect(m_sharedSegment, &QToolButton::clicked, this,
            [this] { m_state->changeScope(FileScope::shared); });
    m_scopeInfo = new QLabel(m_strip);
    m_scopeInfo->setObjectName(QStringLiteral("file-browser-scope-info"));
    m_scopeInfo->setTextFormat(Qt::PlainText);
    m_scopeInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    design::applyTextStyle(m_scopeInfo, design::TextRole::calmRowSubtitle);
    m_refresh = filesIconButton(QStringLiteral("file-browser-refresh"), u"refresh",
                                QStringLiteral("Refresh files"), m_strip);
    m_upload = browserUploadButton(QStringLiteral("file-browser-upload"), true, m_strip);

    m_scopeRow = new QWidget(this);
    auto *scopeRow = new QHBoxLayout(m_scopeRow);
    scopeRow->setContentsMargins(16, 6, 16, 6);
    m_rowScopeInfo = new QLabel(m_scopeRow);
    m_rowScopeInfo->setTextFormat(Qt::PlainText);
    design::applyTextStyle(m_rowScopeInfo, design::TextRole::calmRowSubtitle);
    scopeRow->addStretch(0);
    scopeRow->addWidget(m_rowScopeInfo, 1);
    layout->addWidget(m_scopeRow);

    m_crumbs = new FileBrowserCrumbs(this);
    layout->addWidget(m_crumbs);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    layout->addWidget(divider);
    connect(m_crumbs, &FileBrowserCrumbs::navigate, this,
            [this](const QString &path) { m_state->goToBreadcrumb(path); });
    connect(m_crumbs, &FileBrowserCrumbs::up, this, [this] { m_state->goUp(); });

    m_contents = new QStackedWidget(this);
    m_message = new QWidget(m_contents);
    auto *message = new QVBoxLayout(m_message);
    message->setAlignment(Qt::AlignCenter);
    m_messageIcon = new QLabel(m_message);
    m_messageIcon->setAlignment(Qt::AlignCenter);
    m_messageTitle = new QLabel(m_message);
    m_messageTitle->setObjectName(QStringLiteral("file-browser-state-title"));
    m_messageTitle->setAlignment(Qt::AlignCenter);
    m_messageTitle->setTextFormat(Qt::PlainText);
    design::applyTextStyle(m_messageTitle, design::TextRole::calmRowTitle);
    m_messageText = new QLabel(m_message);
    m_messageText->setObjectName(QStringLiteral("file-browser-state-text"));
    m_messageText->setAlignment(Qt::AlignCenter);
    m_messageText->setTextFormat(Qt::PlainText);
    m_messageText->setWordWrap(true);
    m_messageText->setMaximumWidth(360);
    design::applyTextStyle(m_messageText, design::TextRole::calmRowSubtitle);
    m_messageButton = new QPushButton(m_message);
    m_messageButton->setObjectName(QStringLiteral("file-browser-state-button"));
    // Connected once; render() swaps m_messageAction for each message, so handlers do not pile up
    // on the button.
    connect(m_messageButton, &QPushButton::clicked, this, [this] {
        if (m_messageAction)
            m_messageAction();
    });
    message->addWidget(m_messageIcon, 0, Qt::AlignHCenter);
    message->addWidget(m_messageTitle, 0, Qt::AlignHCenter);
    message->addWidget(m_messageText, 0, Qt::AlignHCenter);
    message->addWidget(m_messageButton, 0, Qt::AlignHCenter);
    m_contents->addWidget(m_message);
    m_spinner = new QWidget(m_contents);
    auto *spinner = new QVBoxLayout(m_spinner);
    spinner->addWidget(new design::ProgressIndicator(28, m_spinner), 0, Qt::AlignCenter);
    m_contents->addWidget(m_spinner);
    m_list = new FileBrowserList(m_contents);
    m_contents->addWidget(m_list);
    layout->addWidget(m_contents, 1);

    // The list's signals just start work on the state. The tasks are detached, and their results
    // come back through changed().
    connect(m_list, &FileBrowserList::openRequested, this, [this](RemoteFileEntry entry) {
        home_tasks::detach(m_state->openEntry(std::move(entry)), "opening a file entry");
    });
    connect(m_list, &FileBrowserList::downloadRequested, this, [this](RemoteFileEntry entry) {
        home_tasks::detach(m_state->download(std::move(entry)), "downloading a file entry");
    });
    connect(m_list, &FileBrowserList::deleteRequested, this, [this](RemoteFileEntry entry) {
        home_tasks::detach(m_state->deleteEntry(std::move(entry)), "deleting a file entry");
    });
    connect(m_list, &FileBrowserList::menuRequested, this,
            [this](RemoteFileEntry entry, QPoint at) {
                home_tasks::detach(m_state->showFileActions(std::move(entry), at),
                                   "showing a file entry's menu");
            });
    // Entering the next row may be signalled before the last one is left, so a leave clears the
    // hover only if it still belongs to the row being left.
    connect(m_list, &FileBrowserList::hoverChanged, this, [this](QString path, bool hovered) {
        if (hovered)
            m_state->setHoveredPath(path);
        else if (m_state->hoveredPath() == path)
            m_state->setHoveredPath(std::nullopt);
    });
    connect(m_list, &FileBrowserList::loadMoreRequested, this,
            [this] { home_tasks::detach(m_state->loadMore(), "loading more files"); });
    for (QToolButton *refresh : {m_refresh, m_topRefresh})
        connect(refresh, &QToolButton::clicked, this, [this] {
            home_tasks::detach(m_state->refreshFilesAndKnowledge(), "refreshing the files");
        });
    for (QPushButton *upload : {m_upload, m_topUpload})
        connect(upload, &QPushButton::clicked, this,
                [this] { home_tasks::detach(m_state->upload(), "uploading a file"); });
}

void FileBrowser::setInputs(FileBrowserInputs inputs)
{
    // The first show starts the first load; inputs given before it wait for it.
    if (!m_shownOnce) {
        // Later inputs before the first show replace these, and render() draws from them
        // meanwhile.
        m_heldInputs = std::move(inputs);
        render();
        return;
    }
    m_state->setInputs(std::move(inputs));
}

void FileBrowser::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    // Set first, so inputs that arrive from now on go straight to the state.
    m_shownOnce = true;
    // The held inputs are emptied before the state receives them. Its changed() leads to render(),
    // which would otherwise keep drawing the held inputs instead of the state.
    if (m_heldInputs)
        m_state->setInputs(*std::exchange(m_heldInputs, std::nullopt));
}

void FileBrowser::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutStrip();
}

void FileBrowser::layoutStrip()
{
    const FileBrowserInputs &inputs = m_heldInputs ? *m_heldInputs : m_state->inputs();
    const bool selectorInStrip = inputs.showScopeSelector && !inputs.showHeader;
    const bool wide = width() >= kStripWideWidth;
    // Packs the two conditions into one number from 0 to 3, so a resize that changes neither ends
    // early instead of rebuilding the strip. With the selector in the strip, a width of 480 gives
    // 2 and a width of 500 gives 3.
    const int mode = (selectorInStrip ? 2 : 0) + (wide ? 1 : 0);
    if (mode == m_stripMode)
        return;
    m_stripMode = mode;
    // A widget takes one layout, so the old one has to go before the next is made. Deleting a
    // layout does not delete the widgets in it; they are placed anew below.
    delete m_strip->layout();
    auto *strip = new QVBoxLayout(m_strip);
    strip->setContentsMargins(12, 6, 12, 6);
    strip->setSpacing(4);
    auto *first = new QHBoxLayout;
    auto *second = new QHBoxLayout;
    m_scopeSelector->setParent(selectorInStrip ? m_strip : m_scopeRow);
    if (selectorInStrip) {
        m_scopeSelector->setObjectName(QStringLiteral("bot-file-scope-selector"));
        first->addWidget(m_scopeSelector);
        // Wide, the description and buttons share the selector's row; narrow, they move to the
        // second one.
        QHBoxLayout *rest = wide ? first : second;
        rest->addWidget(m_scopeInfo, 1);
        rest->addWidget(m_refresh);
        rest->addWidget(m_upload);
        if (!wide)
            first->addStretch(1);
        m_scopeInfo->show();
    } else {
        m_scopeSelector->setObjectName(QString());
        first->addStretch(1);
        first->addWidget(m_refresh);
        first->addWidget(m_upload);
        m_scopeInfo->hide();
        if (auto *row = qobject_cast<QHBoxLayout *>(m_scopeRow->layout()))
            row->insertWidget(0, m_scopeSelector);
    }
    strip->addLayout(first);
    // A layout that was not added has no owner, so the unused second row is deleted by hand.
    if (selectorInStrip && !wide)
        strip->addLayout(second);
    else
        delete second;
    m_strip->setFixedHeight(selectorInStrip && !wide ? 84 : 48);
    // setParent() hides a widget, so it has to be shown again after the move.
    m_scopeSelector->show();
}

void FileBrowser::orderTabs()
{
    // Widgets made or moved later (crumbs, the moved scope selector) join the end of the focus
    // chain; Tab goes top to bottom: actions, crumbs, then the rows (the list orders those).
    QList<QWidget *> order = {m_topRefresh, m_topUpload, m_workspaceSegment,  m_sharedSegment,
                              m_refresh,    m_upload,    m_crumbs->upButton()};
    // crumb() gives null past the last one, which ends the loop.
    for (int i = 0; QPushButton *crumb = m_crumbs->crumb(i); ++i)
        order.append(crumb);
    order.append(m_messageButton);
    order.append(m_list);
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void FileBrowser::render()
{
    // Redraws everything from the state, or from the held inputs before the first show, when the
    // state has none yet. The bars come first; then the first case that fits decides the body: no
    // bot, no server, loading, error, empty folder, and finally the rows. An error or a load
    // replaces the body only while there is no listing, so a refresh keeps the rows on screen.
    const FileBrowserState &state = *m_state;
    const FileBrowserInputs &inputs = m_heldInputs ? *m_heldInputs : state.inputs();
    const BotPtr &bot = inputs.bot;
    const QString botName = bot ? files::displayedFileName(bot->name) : QString();
    const FileScope scope = m_heldInputs ? inputs.initialScope : state.scope();

    m_topBar->setVisible(inputs.showHeader);
    m_strip->setVisible(!inputs.showHeader);
    m_scopeRow->setVisible((inputs.showScopeSelector && inputs.showHeader) ||
                           (!inputs.showScopeSelector && !inputs.onScopeChanged));
    if (bot) {
        BotAvatarInputs avatar;
        avatar.bot = *bot;
        avatar.size = 38;
        if (!(m_avatar->inputs().bot.id == bot->id))
            m_avatar->setInputs(avatar);
    }
    m_avatar->setVisible(bool(bot));
    m_topSubtitle->setText(bot ? botName : QStringLiteral("Choose a teammate"));
    const QString description =
        scope == FileScope::shared
            ? QStringLiteral("Shared with other bot computers")
            : QStringLiteral("Private to ") + (bot ? botName : QStringLiteral("this teammate"));
    m_scopeInfo->setText(description);
    m_rowScopeInfo->setText(description);
    // Qt refuses to uncheck the checked button of an exclusive pair, so switching works by
    // checking the other one; both calls are needed to cover both directions.
    m_workspaceSegment->setChecked(scope == FileScope::workspace);
    m_sharedSegment->setChecked(scope == FileScope::shared);
    m_scopeSelector->setEnabled(!state.isLoading());
    for (QToolButton *refresh : {m_refresh, m_topRefresh})
        refresh->setEnabled(!state.isLoading());
    const bool canUpload = !state.isUploading() && !state.isLoading() && bot && inputs.configured;
    for (QPushButton *upload : {m_upload, m_topUpload}) {
        upload->setEnabled(canUpload);
        upload->setText(state.isUploading() ? QStringLiteral("Uploading…")
                                            : QStringLiteral("Upload"));
        upload->setIcon(state.isUploading()
                            ? QIcon()
                            : design::icon(u"upload", design::color(design::Role::onAccent), 18));
    }
    // The order counts: setting the crumbs can create buttons and layoutStrip() can move the
    // selector, and both put widgets at the end of the focus chain, so orderTabs() runs last.
    m_crumbs->setInputs(scope, m_heldInputs ? inputs.initialPath : state.path());
    layoutStrip();
    orderTabs();

    const auto showMessage = [&](QStringView icon, const QString &title, const QString &text,
                                 const QString &button, std::function<void()> action, bool filled) {
        m_messageIcon->setPixmap(
            design::icon(icon, design::color(design::Role::muted), 33).pixmap(33, 33));
        m_messageTitle->setText(title);
        m_messageText->setText(text);
        m_messageText->setVisible(!text.isEmpty());
        m_messageButton->setVisible(!button.isEmpty());
        m_messageButton->setText(button);
        m_messageButton->setAccessibleName(button);
        design::setVariant(m_messageButton, filled ? design::Variant::filledButton
                                                   : design::Variant::outlinedButton);
        m_messageAction = std::move(action);
        m_contents->setCurrentWidget(m_message);
    };
    const std::optional<FileListing> &listing = state.listing();
    if (!bot) {
        showMessage(u"person_search", QStringLiteral("Choose a teammate"),
                    QStringLiteral("Select a bot chat to browse its private workspace or shared "
                                   "files."),
                    QString(), nullptr, false);
        return;
    }
    if (!inputs.configured) {
        showMessage(u"dns", QStringLiteral("Connect an Orvo server"),
                    QString::fromUtf8("Files are loaded from the bot’s computer. No example "
                                      "files are shown here."),
                    QStringLiteral("Server settings"), inputs.onOpenSettings, true);
        return;
    }
    // Held inputs count as loading: the first load has not started yet, and the folder must not be
    // called empty before it was asked for.
    if ((state.isLoading() || m_heldInputs) && !listing) {
        m_contents->setCurrentWidget(m_spinner);
        return;
    }
    if (state.error() && !listing) {
        showMessage(
            u"cloud_off", QStringLiteral("Could not load this folder"), *state.error(),
            QStringLiteral("Try again"),
            [this] {
                home_tasks::detach(m_state->refreshFilesAndKnowledge(), "loading the folder again");
            },
            false);
        m_messageButton->setIcon(design::icon(u"refresh", design::color(design::Role::text), 18));
        return;
    }
    m_messageButton->setIcon(QIcon());
    // Not while loading: when an empty folder is refreshed, this text gives way to a list without
    // rows until the answer is there.
    if ((!listing || listing->entries.isEmpty()) && !state.isLoading()) {
        const bool shared = scope == FileScope::shared;
        showMessage(
            shared ? u"folder_shared" : u"folder_open", QStringLiteral("This folder is empty"),
            shared ? QStringLiteral("This shared folder is visible to bot computers with "
                                    "shared access.")
                   : QStringLiteral("Files here are private to ") + botName + QLatin1Char('.'),
            QString(), nullptr, false);
        return;
    }
    if (!listing) {
        m_contents->setCurrentWidget(m_spinner);
        return;
    }
    const QString scopeName = fileScopeName(listing->scope);
    FileBrowserState *statePointer = m_state;
    // The list gets a count and two functions, and asks for a row by index. The row function reads
    // the state's listing anew at each call, so an index is good only as long as that listing has
    // it; a changed listing has to be followed by changed(), which brings the new count.
    m_list->setRows(
        int(listing->entries.size()),
        [statePointer, scopeName](int index) {
            const FileBrowserState &s = *statePointer;
            const RemoteFileEntry &entry = s.listing()->entries[index];
            FileBrowserRowInputs row;
            row.key = QStringLiteral("file-row-") + scopeName + QLatin1Char('-') + entry.path;
            row.overflowKey =
                QStringLiteral("file-actions-") + scopeName + QLatin1Char('-') + entry.path;
            row.index = index;
            row.entry = entry;
            row.title = files::displayedFileName(entry.name);
            const bool tooLarge = !entry.isDirectory() && entry.size > kBrowserFileLimit;
            if (entry.isDirectory()) {
                row.subtitle = QStringLiteral("Folder");
                row.icon = QStringLiteral("folder");
            } else {
                row.subtitle = files::formatFileSize(entry.size);
                if (tooLarge)
                    row.subtitle += QStringLiteral(" · Too large to download (10 MB limit)");
                else if (entry.modifiedAt)
                    row.subtitle += QStringLiteral(" · ") + browserDate(*entry.modifiedAt);
                row.icon = browserFileIcon(entry.name);
            }
            const bool pending = s.isDeletePending(entry);
            // A row waiting for its deletion cannot be opened or deleted again, though its
            // download stays enabled.
            row.tapEnabled = !s.isLoading() && !pending;
            row.downloadEnabled = !s.isLoading() && !tooLarge;
            row.deleteShown = entry.isRegularFile();
            row.deleteEnabled = !s.isLoading() && !pending;
            row.deleting = s.isDeleting(entry);
            if (entry.isDirectory()) {
                // Three stages: no bytes yet, bytes without a usable total, and a known share. 3
                // MB of 8 MB gives a fraction of 0.375 and the text "38%". A total below 1 is
                // treated as unknown, which also keeps it out of the division.
                if (const auto archive = s.folderDownload(entry.path)) {
                    row.archiving = true;
                    const QString zip =
                        files::displayedFileName(HttpComputerFileService::folderZipName(entry));
                    if (!*archive) {
                        row.archiveTooltip = QStringLiteral("Preparing zip…");
                    } else if (!(*archive)->total || *(*archive)->total < 1) {
                        row.archiveTooltip = QStringLiteral("Downloading ") + zip +
                                             QStringLiteral("… ") +
                                             files::formatFileSize((*archive)->received);
                    } else {
                        const double fraction = std::clamp(
                            double((*archive)->received) / double(*(*archive)->total), 0.0, 1.0);
                        row.archiveFraction = fraction;
                        row.archiveTooltip =
                            QStringLiteral("Downloading ") + zip + QStringLiteral("… ") +
                            QString::number(qRound(fraction * 100)) + QLatin1Char('%');
                    }
                }
            }
            // The hover is kept in the state, so it survives the rebuilding of the rows.
            row.hovered = s.hoveredPath() == entry.path;
            row.flags = s.overflowFlags(entry);
            return row;
        },
        [statePointer](const RemoteFileEntry &entry) {
            return statePointer->overflowAction(entry);
        },
        listing->nextCursor.has_value(), state.isLoadingMore(), state.isLoading());
    m_contents->setCurrentWidget(m_list);
}

} // namespace orvo
