/*
 * Shows an account's chat attachments as a searchable, paged list and lets the user open, save,
 * delete or add them to Knowledge. load() replaces the records, loadMore() appends a page, and
 * render() derives the display from member state alone, so a step changes that state first and
 * then calls render(). The actions are coroutines that note the generation and filter they began
 * with and compare them again after waiting, because a reload or new inputs may have come in
 * between. m_visible and m_searchKeys hold positions in m_attachments, so code that replaces the
 * records must call attachmentsReplaced() before the list is read again.
 */
#include "ui/files/shared_files_page.h"

#include "core/file_names.h"
#include "core/ignored_failure.h"
#include "core/text.h"
#include "platform/worker_pool.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/files/delete_file_dialog.h"
#include "ui/files/file_action_menu.h"
#include "ui/files/files_metrics.h"
#include "ui/files/shared_file_rows.h"
#include "ui/files/shared_files_text.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/file_panel.h"
#include "ui/widgets/transient_notice.h"
#include "ui/home/sidebar/sidebar_fields.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

// The limit sent with both the first listing and each further page, so load() and loadMore() page
// in the same steps.
constexpr int kPageSize = 100;
// 10 × 1024 × 1024 = 10'485'760 bytes. readOriginal() refuses only sizes above this, so a file of
// exactly this size is still read and one byte more is not.
constexpr std::int64_t kOpenLimit = 10'485'760;
constexpr std::int64_t kNoticeMillis = 3000;
// UTF-8 text: the bullet does not exist in Latin-1, so rowInputs() has to decode this with
// QString::fromUtf8.
const char *const kDotSeparator = "  •  ";

// The dialog is on the heap because this coroutine hands control back to its caller while the user
// is still choosing. Both parameters are taken by value or pointer, so nothing refers to a
// caller's temporary after the suspension.
QCoro::Task<std::optional<QString>> nonBlockingSavePath(QWidget *parent, QString suggested)
{
    QPointer<QFileDialog> dialog =
        new QFileDialog(parent ? parent->window() : nullptr, QStringLiteral("Save file"),
                        QDir::home().filePath(suggested));
    dialog->setObjectName(QStringLiteral("account-file-save-panel"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The dialog deletes itself once closed, so nobody here frees it. The QPointer turns null at
    // that moment instead of dangling.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QCoro::Task<std::optional<QString>> choosing = chosenFilePath(dialog);
    co_return co_await std::move(choosing);
}

// A temporary file beside the target renamed over it: a failed write keeps what was there.
void saveFileNow(const QString &path, const QByteArray &bytes)
{
    // The conditions run in order and stop at the first failure. A short write (write() returns -1
    // or fewer bytes than asked) never reaches commit(), and QSaveFile's destructor then discards
    // the temporary file, leaving the target as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw UserFacingError(file.errorString());
}

QCoro::Task<> saveFileOffThread(QString path, QByteArray bytes)
{
    // The closure holds its own path and bytes, so it needs nothing from the caller's frame while
    // it runs. QByteArray is implicitly shared, so capturing it does not duplicate the file's
    // contents.
    auto step =
        onPool(fileIoPool(), std::function<void()>([path, bytes] { saveFileNow(path, bytes); }));
    co_await step;
}

} // namespace

// Fills each hook with the real dialog, writer, viewer or notice. The page reaches these only
// through the struct, so a caller can hand the constructor replacements that show no windows and
// touch no disk.
SharedFilesPageSurfaces SharedFilesPageSurfaces::standard()
{
    SharedFilesPageSurfaces surfaces;
    surfaces.savePath = [](QWidget *parent, QString suggested) {
        return nonBlockingSavePath(parent, std::move(suggested));
    };
    surfaces.saveFile = [](QString path, QByteArray bytes) {
        return saveFileOffThread(std::move(path), std::move(bytes));
    };
    surfaces.confirmDelete = [](QWidget *parent, QString filename) {
        return showDeleteFileConfirmation(parent, std::move(filename));
    };
    // The viewer is parented to the top-level window rather than to the page; a null parent is
    // passed on as null.
    surfaces.openViewer = [](QWidget *parent, DocumentViewerRequest request) {
        return showDocumentViewer(parent ? parent->window() : nullptr, std::move(request));
    };
    surfaces.notice = [](QWidget *anchor, QString text) {
        showTransientNotice(anchor, text, kNoticeMillis, 24);
    };
    return surfaces;
}

SharedFilesPage::SharedFilesPage(SharedFilesPageSurfaces surfaces, QWidget *parent)
    : QWidget(parent), m_surfaces(std::move(surfaces))
{
    setObjectName(QStringLiteral("shared-files-page"));
    setAccessibleName(QStringLiteral("All files"));
    buildChrome();
}

SharedFilesPage::~SharedFilesPage() = default;

// Builds the widgets once; later changes of state only alter their texts, visibility and current
// stack page. render() touches nearly all of these members, so it is called last, when they all
// exist.
void SharedFilesPage::buildChrome()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *topBar = new QWidget(this);
    topBar->setObjectName(QStringLiteral("workspace-topbar"));
    topBar->setFixedHeight(files::topBarHeight);
    auto *barLayout = new QHBoxLayout(topBar);
    barLayout->setContentsMargins(24, 0, 16, 0);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("All files"), topBar);
    title->setObjectName(QStringLiteral("account-files-title"));
    design::applyTextStyle(title, design::TextRole::topBarTitle);
    m_subtitle = new QLabel(topBar);
    m_subtitle->setObjectName(QStringLiteral("account-files-subtitle"));
    design::applyTextStyle(m_subtitle, design::TextRole::topBarSubtitle);
    // Lines of text never set the page's width: a narrow window keeps its sheet layout.
    m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addStretch(1);
    titles->addWidget(title);
    titles->addWidget(m_subtitle);
    titles->addStretch(1);
    barLayout->addLayout(titles, 1);
    m_refresh = filesIconButton(QStringLiteral("account-files-refresh"), u"refresh",
                                QStringLiteral("Refresh files"), topBar);
    connect(m_refresh, &QToolButton::clicked, this,
            [this] { home_tasks::detach(load(), "refreshing the shared files"); });
    barLayout->addWidget(m_refresh);
    layout->addWidget(topBar);
    auto *hairline = new QFrame(this);
    hairline->setFrameShape(QFrame::HLine);
    hairline->setFixedHeight(1);
    layout->addWidget(hairline);

    auto *searchBox = new QWidget(this);
    auto *searchLayout = new QVBoxLayout(searchBox);
    searchLayout->setContentsMargins(24, 12, 24, 8);
    auto *fieldRow = new QHBoxLayout;
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName(QStringLiteral("account-files-search"));
    m_search->setPlaceholderText(QStringLiteral("Search loaded files"));
    m_search->setAccessibleName(QStringLiteral("Search loaded files"));
    m_search->addAction(design::icon(u"search", design::color(design::Role::muted), 18),
                        QLineEdit::LeadingPosition);
    nameLineEditIcons(m_search, m_search->accessibleName());
    // Each keystroke redraws without a request: the search covers only the records already in
    // memory, and updateVisible() limits how many of them are matched again.
    connect(m_search, &QLineEdit::textChanged, this, [this] { render(); });
    fieldRow->addWidget(m_search, 1);
    m_clearSearch = filesIconButton(QStringLiteral("account-files-clear-search"), u"close",
                                    QStringLiteral("Clear search"), searchBox);
    connect(m_clearSearch, &QToolButton::clicked, this, [this] { m_search->clear(); });
    fieldRow->addWidget(m_clearSearch);
    searchLayout->addLayout(fieldRow);
    auto *searchNote = new QLabel(QStringLiteral("Search checks files loaded so far."), searchBox);
    design::applyTextStyle(searchNote, design::TextRole::calmRowSubtitle);
    searchNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    searchLayout->addWidget(searchNote);
    layout->addWidget(searchBox);

    m_banner = new QWidget(this);
    m_banner->setObjectName(QStringLiteral("account-files-error-banner"));
    design::setVariant(m_banner, design::Variant::errorBox);
    auto *bannerLayout = new QHBoxLayout(m_banner);
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setWordWrap(true);
    bannerLayout->addWidget(m_bannerText, 1);
    auto *retry = new QPushButton(QStringLiteral("Retry"), m_banner);
    retry->setObjectName(QStringLiteral("account-files-retry"));
    design::setVariant(retry, design::Variant::textButton);
    // Retry reloads from the first page whichever step set the message, since m_error is one field
    // shared by loading, saving, deleting and adding.
    connect(retry, &QPushButton::clicked, this,
            [this] { home_tasks::detach(load(), "retrying the shared files"); });
    bannerLayout->addWidget(retry);
    layout->addWidget(m_banner);

    m_contents = new QStackedWidget(this);
    m_state = new QWidget(m_contents);
    m_state->setObjectName(QStringLiteral("account-files-state"));
    auto *stateOuter = new QHBoxLayout(m_state);
    auto *stateBox = new QWidget(m_state);
    stateBox->setMaximumWidth(files::stateMaxWidth);
    auto *stateLayout = new QVBoxLayout(stateBox);
    stateLayout->setAlignment(Qt::AlignCenter);
    auto *stateIcon = new QLabel(stateBox);
    stateIcon->setPixmap(
        design::icon(u"folder_open", design::color(design::Role::muted), 32).pixmap(32, 32));
    stateIcon->setAlignment(Qt::AlignCenter);
    stateLayout->addWidget(stateIcon);
    const auto stateLabel = [&](const QString &key, design::TextRole role) {
        auto *label = new QLabel(stateBox);
        label->setObjectName(key);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        design::applyTextStyle(label, role);
        stateLayout->addWidget(label);
        return label;
    };
    m_stateTitle =
        stateLabel(QStringLiteral("account-files-state-title"), design::TextRole::calmRowTitle);
    m_stateText =
        stateLabel(QStringLiteral("account-files-state-text"), design::TextRole::calmRowSubtitle);
    m_stateButton = new QPushButton(stateBox);
    m_stateButton->setObjectName(QStringLiteral("account-files-state-action"));
    // One button serves all the empty and error states. showState() in render() stores in
    // m_stateAction what a click means, so the label and the action are set together and must stay
    // so.
    connect(m_stateButton, &QPushButton::clicked, this, [this] {
        switch (m_stateAction) {
        case StateAction::settings:
            if (m_inputs.onOpenSettings)
                m_inputs.onOpenSettings();
            break;
        case StateAction::tryAgain:
            home_tasks::detach(load(), "loading the shared files again");
            break;
        case StateAction::loadMore:
            home_tasks::detach(loadMore(), "loading more shared files");
            break;
        case StateAction::none:
            break;
        }
    });
    stateLayout->addWidget(m_stateButton, 0, Qt::AlignCenter);
    stateOuter->addStretch(1);
    stateOuter->addWidget(stateBox);
    stateOuter->addStretch(1);
    m_contents->addWidget(m_state);

    m_progress = new QWidget(m_contents);
    auto *progressLayout = new QHBoxLayout(m_progress);
    progressLayout->addWidget(new design::ProgressIndicator(28, m_progress), 0, Qt::AlignCenter);
    m_contents->addWidget(m_progress);

    m_list = new SharedFilesList(m_contents);
    m_contents->addWidget(m_list);
    // A row whose delete request is running does not open. The check uses the same key that
    // deleteAttachment() puts into m_deleting.
    connect(m_list, &SharedFilesList::openRequested, this, [this](AccountAttachment file) {
        if (!m_deleting.contains(keyOf(file)))
            home_tasks::detach(open(std::move(file)), "opening a shared file");
    });
    connect(m_list, &SharedFilesList::saveRequested, this, [this](AccountAttachment file) {
        home_tasks::detach(save(std::move(file)), "saving a shared file");
    });
    connect(m_list, &SharedFilesList::deleteRequested, this, [this](AccountAttachment file) {
        home_tasks::detach(deleteAttachment(std::move(file)), "deleting a shared file");
    });
    connect(m_list, &SharedFilesList::menuRequested, this,
            [this](AccountAttachment file, QPoint at) {
                home_tasks::detach(showActions(std::move(file), at), "a shared file's menu");
            });
    // The overflow menu goes through performAction(), which checks the context and that the file
    // is still loaded before acting; the row's direct buttons call their coroutine straight away.
    connect(m_list, &SharedFilesList::overflowChosen, this,
            [this](AccountAttachment file, FileAction action) {
                // The context is the one the row was last drawn with: the current one.
                home_tasks::detach(performAction(std::move(file), int(action), context()),
                                   "a shared file's action");
            });
    // A leave clears the key only if it still names that row. When the pointer moves from row A to
    // row B and B's enter is handled first, A's late leave must not wipe out B's highlight.
    connect(m_list, &SharedFilesList::hoverChanged, this, [this](QString key, bool hovered) {
        if (hovered)
            m_hoveredKey = key;
        else if (m_hoveredKey == key)
            m_hoveredKey.reset();
        render();
    });
    connect(m_list, &SharedFilesList::loadMoreRequested, this,
            [this] { home_tasks::detach(loadMore(), "loading more shared files"); });
    layout->addWidget(m_contents, 1);
    render();
}

// Takes the new inputs and decides whether the loaded records still belong to them. Only the
// filter, the bots' ids, the configured flag, the registry and a switch from inactive to active
// count; new callbacks or a renamed bot merely redraw.
void SharedFilesPage::setInputs(SharedFilesPageInputs inputs)
{
    const bool first = !m_hasInputs;
    const SharedFilesPageInputs before = std::exchange(m_inputs, std::move(inputs));
    m_hasInputs = true;
    // Compares ids in order, so adding, removing or reordering bots counts as a change, while a
    // new name does not. A null entry stands as an empty id, which keeps the positions aligned.
    const auto botIds = [](const QList<BotPtr> &bots) {
        QStringList ids;
        for (const BotPtr &bot : bots)
            ids << (bot ? bot->id : QString());
        return ids;
    };
    // Going inactive does not restart anything: isCurrent() is then false, so replies on their way
    // are dropped. Coming back to active does restart, because those dropped replies have to be
    // asked for again.
    const bool same =
        before.filterBotId == m_inputs.filterBotId &&
        botIds(before.bots) == botIds(m_inputs.bots) && before.configured == m_inputs.configured &&
        before.requestRegistry == m_inputs.requestRegistry && !(!before.active && m_inputs.active);
    // Before the first show the show loads; afterwards a change of what is listed starts afresh.
    if ((first && m_shownOnce) || (!first && !same))
        startAfresh();
    render();
}

// Loads at the first show only, so hiding and showing the page again keeps its records. If no
// inputs have arrived yet, m_shownOnce makes the first setInputs() do the loading instead.
void SharedFilesPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    if (m_hasInputs && m_inputs.active && m_inputs.configured)
        home_tasks::detach(load(), "loading the shared files");
}

void SharedFilesPage::startAfresh()
{
    // Raised here although load() raises it too: an inactive or unconfigured page does not call
    // load(), and replies still on their way must be outdated in that case as well.
    ++m_generation;
    m_attachments.clear();
    attachmentsReplaced();
    m_nextCursor.reset();
    m_error.reset();
    // Both flags are reset by hand because the coroutines that set them clear them only while
    // their generation is current, and it no longer is.
    m_loading = false;
    m_loadingMore = false;
    // The Knowledge marks go with the old list, but m_deleting and m_pendingDeletes stay: each
    // running deleteAttachment() takes out its own entries when it ends.
    m_addingToKnowledge.clear();
    m_addedToKnowledge.clear();
    if (m_inputs.active && m_inputs.configured)
        home_tasks::detach(load(), "loading the shared files");
}

// Joins the registry's address in hex, the bot id and the attachment id, as in "7f10|b1|a9". The
// same file seen through another registry thus gets another key, and marks kept under the old one
// do not apply to it. A null registry gives "0".
QString SharedFilesPage::keyOf(const AccountAttachment &attachment) const
{
    return QString::number(quintptr(m_inputs.requestRegistry.get()), 16) + QLatin1Char('|') +
           attachment.botId + QLatin1Char('|') + attachment.id;
}

// No registry at all counts as open; only one that exists and has been closed blocks work.
bool SharedFilesPage::registryOpen() const
{
    return !m_inputs.requestRegistry || !m_inputs.requestRegistry->isClosed();
}

// The test each coroutine repeats after a wait before it touches shared state. If load() begins as
// generation 5 and a refresh makes it 6, the reply of 5 fails here and its records are dropped.
bool SharedFilesPage::isCurrent(std::int64_t generation, const std::optional<QString> &filter) const
{
    return m_inputs.active && registryOpen() && generation == m_generation &&
           m_inputs.filterBotId == filter;
}

bool SharedFilesPage::botKnown(const QString &botId) const
{
    return std::any_of(m_inputs.bots.begin(), m_inputs.bots.end(),
                       [&](const BotPtr &bot) { return bot && bot->id == botId; });
}

// Falls back to the id itself for an unknown bot, so a row still has something to show and the
// search can still match it.
QString SharedFilesPage::botName(const QString &botId) const
{
    for (const BotPtr &bot : m_inputs.bots) {
        if (bot && bot->id == botId)
            return bot->name;
    }
    return botId;
}

// Compares the bot id as well as the attachment id, so equal ids under two bots count as two
// files.
bool SharedFilesPage::stillLoaded(const AccountAttachment &attachment) const
{
    return std::any_of(m_attachments.begin(), m_attachments.end(), [&](const auto &loaded) {
        return loaded.id == attachment.id && loaded.botId == attachment.botId;
    });
}

// A snapshot to take before waiting. Taken afterwards it would match the present by definition and
// detect nothing.
SharedFilesPage::Context SharedFilesPage::context() const
{
    return Context{m_generation, m_inputs.filterBotId, m_inputs.requestRegistry};
}

// Leaves out the generation on purpose of scope: a refresh during the delete request does not make
// its outcome irrelevant, while another registry, another filter or a bot that is gone does.
bool SharedFilesPage::deleteStillApplies(const Context &context,
                                         const AccountAttachment &attachment) const
{
    return m_inputs.active && m_inputs.requestRegistry == context.registry && registryOpen() &&
           m_inputs.configured && m_inputs.filterBotId == context.filter &&
           botKnown(attachment.botId);
}

// Stricter than the delete check: the generation must match and the file must still be in the
// list, so a reload during the request drops its result.
bool SharedFilesPage::addStillApplies(const Context &context,
                                      const AccountAttachment &attachment) const
{
    return isCurrent(context.generation, context.filter) &&
           m_inputs.requestRegistry == context.registry && m_inputs.configured &&
           botKnown(attachment.botId) && stillLoaded(attachment);
}

// Says nothing while the page is hidden, so work that ends after the user has moved on raises no
// notice elsewhere.
void SharedFilesPage::notify(const QString &text)
{
    if (isVisible() && m_surfaces.notice)
        m_surfaces.notice(this, text);
}

// Turns a caught exception into page state: the service's own message when there is one, otherwise
// the given fallback. It does not redraw, so the caller must call render() for the message to
// appear.
void SharedFilesPage::failWith(const std::exception_ptr &failure, const QString &fallback,
                               std::int64_t generation, const std::optional<QString> &filter,
                               bool quiet)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        // Evaluated before the callback below, which may itself change the inputs, so both
        // decisions rest on the same answer.
        const bool current = isCurrent(generation, filter);
        // An expired session is reported even for quiet reads, since quiet silences only the
        // message. A stale reply does not report it, because the session it belonged to may
        // already have been replaced.
        if (error.statusCode() == 401 && current && m_inputs.onSessionExpired)
            m_inputs.onSessionExpired();
        if (!quiet && current)
            m_error = error.message();
    } catch (...) {
        ignoreFailure("a shared files step (the page shows its own sentence)");
        if (!quiet && isCurrent(generation, filter))
            m_error = fallback;
    }
}

// Starts the list again from the first page. Two loads may overlap: each takes a new generation,
// so only the latest one may store its records, and an older one finishing late changes neither
// the list nor the flag.
QCoro::Task<> SharedFilesPage::load()
{
    if (!m_inputs.active || !m_inputs.configured || !registryOpen() || !m_inputs.listAttachments)
        co_return;
    // The page can be destroyed while the request runs, and this coroutine continues regardless.
    // self must be tested after each wait before a member is used, including after a caught
    // failure.
    QPointer<SharedFilesPage> self(this);
    const std::int64_t generation = ++m_generation;
    const std::optional<QString> filter = m_inputs.filterBotId;
    m_loading = true;
    m_error.reset();
    // The old records are removed before the request rather than after it, so render() shows the
    // progress page and no row of the earlier list can be clicked meanwhile.
    m_attachments.clear();
    attachmentsReplaced();
    m_nextCursor.reset();
    render();
    std::exception_ptr failure;
    try {
        QCoro::Task<AccountAttachmentPage> listing =
            m_inputs.listAttachments(kPageSize, std::nullopt, filter);
        AccountAttachmentPage page = co_await std::move(listing);
        if (!self)
            co_return;
        if (isCurrent(generation, filter)) {
            m_attachments = std::move(page.attachments);
            attachmentsReplaced();
            m_nextCursor = std::move(page.nextCursor);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        failWith(failure, QStringLiteral("Could not load shared chat files."), generation, filter,
                 false);
    // Only the current load clears the flag. If a newer one is running, the flag belongs to it,
    // and clearing it here would enable Refresh and hide the progress too early.
    if (isCurrent(generation, filter))
        m_loading = false;
    render();
}

// Does nothing without a cursor or while either kind of load is running, so repeated load-more
// requests cannot append the same page twice.
QCoro::Task<> SharedFilesPage::loadMore()
{
    if (!m_nextCursor || m_loading || m_loadingMore || !registryOpen() || !m_inputs.listAttachments)
        co_return;
    QPointer<SharedFilesPage> self(this);
    // Reads the generation without raising it: appending keeps the existing records valid, so
    // actions already running on them may go on. A load() started meanwhile does raise it, and
    // this page is then dropped.
    const std::int64_t generation = m_generation;
    const std::optional<QString> filter = m_inputs.filterBotId;
    const std::optional<QString> cursor = m_nextCursor;
    m_loadingMore = true;
    m_error.reset();
    render();
    std::exception_ptr failure;
    try {
        QCoro::Task<AccountAttachmentPage> listing =
            m_inputs.listAttachments(kPageSize, cursor, filter);
        AccountAttachmentPage page = co_await std::move(listing);
        if (!self)
            co_return;
        if (isCurrent(generation, filter)) {
            // attachmentsReplaced() is not needed after an append: the old positions still hold,
            // and updateVisible() goes on from where it stopped.
            m_attachments.append(page.attachments);
            m_nextCursor = std::move(page.nextCursor);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is handled after the try block, once, for the listing call and the wait alike;
    // co_await is not allowed inside a catch handler, so exceptions are carried out in a pointer
    // throughout.
    if (!self)
        co_return;
    if (failure)
        failWith(failure, QStringLiteral("Could not load more files."), generation, filter, false);
    if (isCurrent(generation, filter))
        m_loadingMore = false;
    render();
}

// Returns copies of the records that match the search, in list order. It refreshes m_visible
// first, as the search text may have changed since the last draw.
QList<AccountAttachment> SharedFilesPage::visibleAttachments() const
{
    updateVisible();
    QList<AccountAttachment> shown;
    shown.reserve(m_visible.size());
    for (const int index : std::as_const(m_visible))
        shown.append(m_attachments[index]);
    return shown;
}

// Call this after m_attachments has changed, as the limit below uses its new size. load() calls it
// twice: just after emptying the list the limit is 4 × 0 + 256 = 256 texts, and with 100 new
// records it is 4 × 100 + 256 = 656. So 200 cached texts survive a refresh and 300 do not.
void SharedFilesPage::attachmentsReplaced()
{
    m_searchKeys.clear();
    m_visible.clear();
    m_visibleScanned = 0;
    // Texts of records no longer loaded go; those loaded again are checked against their record.
    if (m_rowTexts.size() > 4 * m_attachments.size() + 256)
        m_rowTexts.clear();
}

// Brings m_visible, the positions of the matching records, up to date with the least work: nothing
// if nothing changed, only the new records after an append, only the earlier matches after a
// longer query, and otherwise a full scan.
void SharedFilesPage::updateVisible() const
{
    const QString query = text::trimmed(m_search->text()).toLower();
    const qsizetype count = m_attachments.size();
    // The bots' names are matched too: another name for a bot rescans.
    QString names;
    // The two control characters mark where an id and a name end. Without them id "a" with name
    // "bc" and id "ab" with name "c" would give the same text, and the change would be missed.
    for (const BotPtr &bot : m_inputs.bots) {
        if (bot)
            names += bot->id + QChar(0) + bot->name + QChar(1);
    }
    if (names != m_visibleBotNames) {
        m_visibleBotNames = names;
        m_visible.clear();
        m_visibleScanned = 0;
        // Taking over the query here leaves only the scan position to differ, so the code below
        // does a plain scan from 0 rather than trying to narrow an emptied list.
        m_visibleQuery = query;
    }
    // The usual exit: render() also runs for each hover change, and those must not match the whole
    // list again.
    if (query == m_visibleQuery && m_visibleScanned == count)
        return;
    // After a further page this is the old count: with 100 records scanned and 200 loaded, only
    // positions 100 to 199 are tested, and their matches are appended in order.
    qsizetype from = m_visibleScanned;
    if (query != m_visibleQuery) {
        // A longer query that holds the last one matches a subset of what that one let through.
        const bool narrows = !m_visibleQuery.isEmpty() && query.contains(m_visibleQuery) &&
                             m_visibleScanned == count;
        if (!narrows) {
            m_visible.clear();
            from = 0;
        }
    }
    // Keys are made once per record and lie at the same positions as m_attachments. Each round
    // adds one, so the current size is the next record to prepare, and later searches need not
    // lower-case the names again.
    while (m_searchKeys.size() < count) {
        const AccountAttachment &file = m_attachments[m_searchKeys.size()];
        m_searchKeys.append(
            SearchKey{file.filename.toLower(), files::fileTypeLabel(file.filename).toLower()});
    }
    // Remembers for this scan whether a bot's name matches, so 100 files of one bot cost one
    // lookup. It is filled only when a file's own name and type have not matched already.
    QHash<QString, bool> botMatches;
    const auto matches = [&](int index) {
        if (query.isEmpty())
            return true;
        const SearchKey &key = m_searchKeys[index];
        if (key.name.contains(query) || key.type.contains(query))
            return true;
        const QString &botId = m_attachments[index].botId;
        auto known = botMatches.find(botId);
        if (known == botMatches.end())
            known = botMatches.insert(botId, botName(botId).toLower().contains(query));
        return *known;
    };
    // True only when narrowing: going from "re" to "rep" tests just the current matches. Going
    // from "rep" back to "re" has set from to 0 and takes the full scan below; the from > 0 test
    // keeps that case apart when nothing had been scanned yet.
    if (query != m_visibleQuery && from == m_visibleScanned && from > 0) {
        QList<int> narrowed;
        for (const int index : std::as_const(m_visible)) {
            if (matches(index))
                narrowed.append(index);
        }
        m_visible = std::move(narrowed);
    } else {
        for (qsizetype index = from; index < count; ++index) {
            if (matches(int(index)))
                m_visible.append(int(index));
        }
    }
    m_visibleQuery = query;
    m_visibleScanned = count;
}

// Downloads one file for open(), save() and the viewer's neighbours. No value means too large, no
// download callback, outdated or failed; the reason has then been reported here where there is one
// to give, so callers just stop and redraw.
QCoro::Task<std::optional<QByteArray>>
SharedFilesPage::readOriginal(AccountAttachment attachment, std::int64_t generation, bool quiet)
{
    const std::optional<QString> filter = m_inputs.filterBotId;
    // Decided from the recorded size before any request is made, so an oversized file costs no
    // download.
    if (attachment.sizeBytes > kOpenLimit) {
        if (!quiet)
            notify(QStringLiteral("Files must be 10 MB or smaller to open or download."));
        co_return std::nullopt;
    }
    if (!m_inputs.downloadAttachment)
        co_return std::nullopt;
    QPointer<SharedFilesPage> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<QByteArray> reading =
            m_inputs.downloadAttachment(attachment.botId, attachment.id);
        QByteArray bytes = co_await std::move(reading);
        // The order matters: isCurrent() is a member call and may run only once self is known to
        // be alive.
        if (!self || !isCurrent(generation, filter))
            co_return std::nullopt;
        co_return bytes;
    } catch (...) {
        failure = std::current_exception();
    }
    // The message is only stored here; open() and save() call render() after this returns, which
    // brings it to the screen.
    if (self)
        failWith(failure,
                 QStringLiteral("Could not download ") +
                     files::displayedFileName(attachment.filename) + QLatin1Char('.'),
                 generation, filter, quiet);
    co_return std::nullopt;
}

// Loads a neighbouring file for the viewer. The viewer's loader has to yield bytes, so a missing
// result becomes an exception carrying a sentence for the user, while quiet keeps the page behind
// it from showing a message of its own.
QCoro::Task<QByteArray> SharedFilesPage::readSibling(AccountAttachment attachment,
                                                     std::int64_t generation,
                                                     std::optional<QString> filter)
{
    QPointer<SharedFilesPage> self(this);
    QCoro::Task<std::optional<QByteArray>> reading = readOriginal(attachment, generation, true);
    const std::optional<QByteArray> bytes = co_await std::move(reading);
    if (!self || !bytes || !isCurrent(generation, filter))
        throw UserFacingError(QStringLiteral("Could not load ") +
                              files::displayedFileName(attachment.filename) + QLatin1Char('.'));
    co_return *bytes;
}

// Reads the file first and opens the viewer only once its bytes are there. The neighbours offered
// are the files that match the search at that moment, each with a loader that fetches it on
// request.
QCoro::Task<> SharedFilesPage::open(AccountAttachment attachment)
{
    if (!registryOpen())
        co_return;
    QPointer<SharedFilesPage> self(this);
    const std::int64_t generation = m_generation;
    const std::optional<QString> filter = m_inputs.filterBotId;
    QCoro::Task<std::optional<QByteArray>> reading = readOriginal(attachment, generation, false);
    const std::optional<QByteArray> bytes = co_await std::move(reading);
    if (!self)
        co_return;
    // Drawn before the early return, so an error stored by readOriginal() is shown even though no
    // viewer opens.
    render();
    if (!bytes || !isCurrent(generation, filter))
        co_return;
    DocumentViewerRequest request;
    request.filename = attachment.filename;
    request.bytes = *bytes;
    const QList<AccountAttachment> visible = visibleAttachments();
    QList<ViewerFile> siblings;
    std::optional<int> index;
    for (const AccountAttachment &file : visible) {
        if (file.id == attachment.id && file.botId == attachment.botId && !index)
            index = int(siblings.size());
        ViewerFile sibling;
        sibling.name = file.filename;
        // The viewer may call this long after the page is gone, so it holds the guarded pointer,
        // not this. The lambda is no coroutine itself: with the page destroyed it throws at the
        // call, before any task exists.
        sibling.load = [self, file, generation, filter]() -> QCoro::Task<QByteArray> {
            if (!self)
                throw UserFacingError(QStringLiteral("Could not load ") +
                                      files::displayedFileName(file.filename) + QLatin1Char('.'));
            return self->readSibling(file, generation, filter);
        };
        siblings.append(std::move(sibling));
    }
    // If the search changed during the download and now hides this file, it has no place among the
    // neighbours, and the viewer gets the file alone.
    if (index) {
        request.siblings = std::move(siblings);
        request.siblingIndex = index;
    }
    if (!m_surfaces.openViewer)
        co_return;
    QCoro::Task<> viewing = m_surfaces.openViewer(this, std::move(request));
    co_await std::move(viewing);
}

// Asks for the path first and downloads afterwards, so cancelling the dialog costs no transfer.
// Each of the three waits is followed by a check that the page still exists.
QCoro::Task<> SharedFilesPage::save(AccountAttachment attachment)
{
    if (!registryOpen() || !m_surfaces.savePath)
        co_return;
    QPointer<SharedFilesPage> self(this);
    const std::int64_t generation = m_generation;
    const std::optional<QString> filter = m_inputs.filterBotId;
    const QString shownName = files::displayedFileName(attachment.filename);
    std::exception_ptr failure;
    try {
        // The name comes from a chat attachment, so it goes through safeFileName() before it is
        // suggested as a file name, with "file" as the fallback.
        QCoro::Task<std::optional<QString>> asking =
            m_surfaces.savePath(this, safeFileName(attachment.filename, QStringLiteral("file")));
        const std::optional<QString> path = co_await std::move(asking);
        if (!self || !path || !isCurrent(generation, filter))
            co_return;
        QCoro::Task<std::optional<QByteArray>> reading =
            readOriginal(attachment, generation, false);
        const std::optional<QByteArray> bytes = co_await std::move(reading);
        if (!self)
            co_return;
        // readOriginal() has reported the cause already; drawing is all that is left, and a second
        // "Could not save" message would hide the first.
        if (!bytes || !isCurrent(generation, filter)) {
            render();
            co_return;
        }
        QCoro::Task<> writing = m_surfaces.saveFile(*path, *bytes);
        co_await std::move(writing);
        if (!self)
            co_return;
        if (isCurrent(generation, filter))
            notify(QStringLiteral("Saved ") + shownName + QLatin1Char('.'));
    } catch (...) {
        failure = std::current_exception();
        ignoreFailure("saving a shared file (the page says it could not)");
    }
    if (!self)
        co_return;
    // Replaces the underlying error, such as the text from saveFileNow(), with one sentence that
    // names the file.
    if (failure && isCurrent(generation, filter))
        m_error = QStringLiteral("Could not save ") + shownName + QLatin1Char('.');
    render();
}

// Confirms, deletes, then reloads the list. The key stays in m_pendingDeletes from before the
// question until the end, so a second click on the same file returns at once instead of opening
// another dialog.
QCoro::Task<> SharedFilesPage::deleteAttachment(AccountAttachment attachment)
{
    if (!registryOpen() || !botKnown(attachment.botId) || !m_inputs.deleteAttachment)
        co_return;
    QPointer<SharedFilesPage> self(this);
    const Context started = context();
    const QString key = keyOf(attachment);
    if (m_pendingDeletes.contains(key))
        co_return;
    // The token marks the entry as this call's own; the cleanup at the end compares it and leaves
    // an entry with another token alone.
    const int token = ++m_lastDeleteToken;
    m_pendingDeletes.insert(key, token);
    const QString shownName = files::displayedFileName(attachment.filename);
    // A copy, because setInputs() may replace m_inputs while the dialog is open or the request
    // runs. The request then still goes through the callback that was current when the user asked.
    const auto deleteCallback = m_inputs.deleteAttachment;
    try {
        // Stays false when there is no confirmation hook, so nothing is deleted without a question
        // having been answered.
        bool confirmed = false;
        if (m_surfaces.confirmDelete) {
            QCoro::Task<bool> asking = m_surfaces.confirmDelete(this, shownName);
            confirmed = co_await std::move(asking);
        }
        // Checked again after the dialog, which may stay open for long: if the list was reloaded,
        // the filter changed or the bot went away meanwhile, the answer no longer counts and no
        // request is sent.
        if (self && confirmed && isCurrent(started.generation, started.filter) &&
            deleteStillApplies(started, attachment)) {
            // Marked only once the request is about to start, so the row looks and acts as usual
            // while the question is still open.
            m_deleting.insert(key);
            render();
            std::exception_ptr failure;
            try {
                QCoro::Task<> deleting = deleteCallback(attachment.botId, attachment.id);
                co_await std::move(deleting);
            } catch (...) {
                failure = std::current_exception();
            }
            // The generation is not tested any more at this point. The file may be gone from the
            // server even though the user refreshed during the request, so the list is still
            // loaded anew.
            if (self && deleteStillApplies(started, attachment)) {
                if (!failure) {
                    notify(QStringLiteral("Deleted ") + shownName + QLatin1Char('.'));
                    QCoro::Task<> reloading = load();
                    co_await std::move(reloading);
                } else {
                    try {
                        std::rethrow_exception(failure);
                    } catch (const ControlPlaneException &error) {
                        // A 401 ends the session through the home's callback; nothing shows here.
                        if (error.statusCode() != 401) {
                            notify(error.message());
                            m_error = error.message();
                        }
                    } catch (...) {
                        ignoreFailure("deleting a shared file (the page says it could not)");
                        notify(QStringLiteral("Could not delete that file."));
                        m_error = QStringLiteral("Could not delete that file.");
                    }
                }
            }
        }
    } catch (...) {
        ignoreFailure("asking before deleting a shared file");
    }
    if (!self)
        co_return;
    if (m_pendingDeletes.value(key) == token) {
        m_pendingDeletes.remove(key);
        m_deleting.remove(key);
    }
    render();
}

// Marks the file as being added, sends the request and records the outcome. The marks lock the
// menu entry, and the test of both sets at the top stops a second request from another path.
QCoro::Task<> SharedFilesPage::addToKnowledge(AccountAttachment attachment)
{
    const QString key = keyOf(attachment);
    if (!botKnown(attachment.botId) || !registryOpen() || m_addedToKnowledge.contains(key) ||
        m_addingToKnowledge.contains(key) || !m_inputs.addAttachmentToKnowledge)
        co_return;
    QPointer<SharedFilesPage> self(this);
    const Context started = context();
    const QString shownName = files::displayedFileName(attachment.filename);
    m_addingToKnowledge.insert(key);
    render();
    std::exception_ptr failure;
    bool already = false;
    try {
        QCoro::Task<bool> adding =
            m_inputs.addAttachmentToKnowledge(attachment.botId, attachment.id);
        already = co_await std::move(adding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (addStillApplies(started, attachment)) {
        if (!failure) {
            m_addedToKnowledge.insert(key);
            // The request's boolean result means the file was in Knowledge before. Both outcomes
            // are successes and get the same mark; only the sentence differs.
            notify(already ? shownName + QStringLiteral(" is already included in Knowledge.")
                           : QStringLiteral("Added ") + shownName +
                                 QStringLiteral(" to Knowledge. Indexing has started."));
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const ControlPlaneException &error) {
                if (error.statusCode() == 401 && m_inputs.onSessionExpired)
                    m_inputs.onSessionExpired();
                notify(error.message());
                m_error = error.message();
            } catch (...) {
                ignoreFailure("adding a shared file to Knowledge (the page says it could not)");
                notify(QStringLiteral("Could not add ") + shownName +
                       QStringLiteral(" to Knowledge."));
            }
        }
    }
    // Removed whether or not the result still applied. After startAfresh() the key is already
    // gone, and removing it again does nothing.
    m_addingToKnowledge.remove(key);
    render();
}

QCoro::Task<> SharedFilesPage::showActions(AccountAttachment attachment, QPoint globalPosition)
{
    QPointer<SharedFilesPage> self(this);
    // Taken before the menu opens, so a refresh while it is open makes performAction() ignore the
    // choice rather than apply it to another list.
    const Context opened = context();
    const QString key = keyOf(attachment);
    FileActionFlags flags;
    flags.canOpen = flags.canDownload = flags.canDelete = !m_deleting.contains(key);
    flags.canAddToKnowledge = botKnown(attachment.botId) && !m_addedToKnowledge.contains(key) &&
                              !m_addingToKnowledge.contains(key);
    flags.knowledgeLabel = m_addedToKnowledge.contains(key) ? QStringLiteral("Already in Knowledge")
                           : m_addingToKnowledge.contains(key)
                               ? QStringLiteral("Adding to Knowledge…")
                               : QStringLiteral("Add to Knowledge");
    QCoro::Task<std::optional<FileAction>> menu = showFileActionMenu(flags, this, globalPosition);
    const std::optional<FileAction> chosen = co_await std::move(menu);
    if (!self || !chosen)
        co_return;
    QCoro::Task<> acting = performAction(attachment, int(*chosen), opened);
    co_await std::move(acting);
}

// The common entry for both menus. It checks again all that could have changed while a menu was
// open, then waits for the chosen action; a number that matches no case does nothing.
QCoro::Task<> SharedFilesPage::performAction(AccountAttachment attachment, int action,
                                             Context context)
{
    if (!isCurrent(context.generation, context.filter) ||
        m_inputs.requestRegistry != context.registry || !m_inputs.configured ||
        !botKnown(attachment.botId) || !stillLoaded(attachment))
        co_return;
    switch (FileAction(action)) {
    case FileAction::open: {
        QCoro::Task<> opening = open(attachment);
        co_await std::move(opening);
        break;
    }
    case FileAction::download: {
        QCoro::Task<> saving = save(attachment);
        co_await std::move(saving);
        break;
    }
    case FileAction::addToKnowledge: {
        QCoro::Task<> adding = addToKnowledge(attachment);
        co_await std::move(adding);
        break;
    }
    case FileAction::deleteFile: {
        QCoro::Task<> deleting = deleteAttachment(attachment);
        co_await std::move(deleting);
        break;
    }
    }
}

// Builds one row when the list asks for it. The index counts within m_visible, not m_attachments,
// and is not range-checked, so it must be below the count last given to setRows(). With m_visible
// {0, 4, 7}, index 1 is record 4.
SharedFileRowInputs SharedFilesPage::rowInputs(int visibleIndex) const
{
    const AccountAttachment &file = m_attachments[m_visible[visibleIndex]];
    SharedFileRowInputs row;
    row.key = keyOf(file);
    row.attachment = file;
    const QString bot = botName(file.botId);
    // operator[] adds an empty entry for a key not seen before, and the empty title below is what
    // marks it as new. Texts are built again only when the record or the bot's name differs, so a
    // redraw on hover reuses them.
    RowText &text = m_rowTexts[row.key];
    if (text.title.isEmpty() || !(text.record == file) || text.botName != bot) {
        const QString type = files::fileTypeLabel(file.filename);
        const QString dot = QString::fromUtf8(kDotSeparator);
        text.record = file;
        text.botName = bot;
        text.title = files::displayedFileName(file.filename);
        text.details = files::displayedFileName(bot) + dot +
                       (file.direction == QLatin1String("outgoing") ? QStringLiteral("Sent by bot")
                                                                    : QStringLiteral("From you")) +
                       dot + type + dot + files::formatFileSize(file.sizeBytes) + dot +
                       files::formatFileDate(file.createdAt);
        text.icon = files::fileIconName(type);
    }
    row.title = text.title;
    row.details = text.details;
    row.icon = text.icon;
    // These states are read afresh on each call and not cached with the texts, since they change
    // without the record changing.
    row.deleting = m_deleting.contains(row.key);
    row.hovered = m_hoveredKey == row.key;
    const bool added = m_addedToKnowledge.contains(row.key);
    const bool adding = m_addingToKnowledge.contains(row.key);
    row.flags.canOpen = row.flags.canDownload = row.flags.canDelete = !row.deleting;
    row.flags.canAddToKnowledge = botKnown(file.botId) && !added && !adding;
    row.flags.knowledgeLabel = added    ? QStringLiteral("Already in Knowledge")
                               : adding ? QStringLiteral("Adding to Knowledge…")
                                        : QStringLiteral("Add to Knowledge");
    return row;
}

// Picks exactly one display, in this order: not configured, loading, failed, rows or no matches,
// and finally no files. The early returns carry that order, so moving a block changes which state
// wins.
void SharedFilesPage::render()
{
    const std::optional<QString> &filter = m_inputs.filterBotId;
    m_subtitle->setText(filter && botKnown(*filter)
                            ? QStringLiteral("Chat attachments from ") + botName(*filter)
                            : QStringLiteral("Attachments shared in chats across your teammates"));
    m_refresh->setEnabled(!m_loading);
    // Tests the raw text, whereas the search trims it: with only spaces typed all files are
    // listed, yet the button is there to clear the field.
    m_clearSearch->setVisible(!m_search->text().isEmpty());
    const bool loaded = !m_attachments.isEmpty();
    // The banner is for errors that occur while records are on screen; with none loaded, the same
    // message fills the state page further down.
    m_banner->setVisible(m_error && loaded);
    m_bannerText->setText(m_error.value_or(QString()));

    const auto showState = [&](const QString &title, const QString &text, StateAction action,
                               const QString &button) {
        m_stateTitle->setText(title);
        m_stateText->setText(text);
        m_stateAction = action;
        m_stateButton->setVisible(action != StateAction::none);
        m_stateButton->setText(button);
        m_stateButton->setAccessibleName(button);
        m_stateButton->setEnabled(!(action == StateAction::tryAgain && m_loading) &&
                                  !(action == StateAction::loadMore && m_loadingMore));
        // The button is shared, so an icon left by an earlier state has to be removed. A state
        // that wants one sets it after showState() returns, as the failed state does.
        m_stateButton->setIcon(QIcon());
        design::setVariant(m_stateButton, action == StateAction::settings
                                              ? design::Variant::filledButton
                                              : design::Variant::outlinedButton);
        m_contents->setCurrentWidget(m_state);
    };
    if (!m_inputs.configured) {
        showState(QStringLiteral("Connect an Orvo server"),
                  QStringLiteral("Chat files are loaded from your Orvo account."),
                  StateAction::settings, QStringLiteral("Server settings"));
        return;
    }
    if (m_loading && !loaded) {
        m_contents->setCurrentWidget(m_progress);
        return;
    }
    if (m_error && !loaded) {
        showState(QStringLiteral("Could not load files"), *m_error, StateAction::tryAgain,
                  QStringLiteral("Try again"));
        m_stateButton->setIcon(design::icon(u"refresh", design::color(design::Role::text), 18));
        return;
    }
    if (loaded) {
        // An empty query matches all records, so an empty m_visible after this call means that a
        // search is active.
        updateVisible();
        if (m_visible.isEmpty() && !m_nextCursor) {
            showState(QStringLiteral("No matches in loaded files"),
                      QStringLiteral("Clear the search to see the files already loaded."),
                      StateAction::none, QString());
            return;
        }
        // A further page exists, so the missing match may still be found there; the state offers
        // to load it instead of telling the user to clear the search.
        if (m_visible.isEmpty()) {
            showState(
                QStringLiteral("No matches in files loaded so far"),
                QStringLiteral("Load another page to search more files."), StateAction::loadMore,
                m_loadingMore ? QStringLiteral("Loading…") : QStringLiteral("Load more files"));
            return;
        }
        // Only the count and a source are handed over; the list calls rowInputs() for the rows it
        // lays out, so a long list does not build inputs for all its records on each redraw.
        m_list->setRows(
            int(m_visible.size()), [this](int index) { return rowInputs(index); },
            m_nextCursor.has_value(), m_loadingMore);
        m_contents->setCurrentWidget(m_list);
        return;
    }
    QString empty = QStringLiteral("Files appear here after a chat message includes them or a "
                                   "teammate shares a file in chat.");
    // Reached when a load ended without records. The sentence depends on the reason: no bots at
    // all, a filter naming a bot that is not among them, or simply no files so far.
    if (!filter && m_inputs.bots.isEmpty())
        empty = QStringLiteral("There are no active teammates to list chat attachments for. Files "
                               "stored in shared folders may still exist.");
    else if (filter && !botKnown(*filter))
        empty = QStringLiteral("This teammate has no chat attachments.");
    showState(QStringLiteral("No chat files yet"), empty, StateAction::none, QString());
}

} // namespace orvo
