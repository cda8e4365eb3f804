/*
 * Hosts one document view at a time and surrounds it with a toolbar, find bar, banners, sidebar
 * and an optional chat layer. User actions arrive as toolbar callbacks or keys and go to the view;
 * the view's changed signal leads to rebuild, which reads the view's state again and passes it to
 * the surrounding widgets. The shell is built in three parts, and rebuild does nothing until the
 * last one is reached. Loading, saving and sharing run as detached coroutines that hold a QPointer
 * to the shell, and a generation counter marks a sibling load as outdated once another document
 * has been requested.
 */
#include "ui/widgets/viewer/viewer_shell.h"

#include "core/errors.h"
#include "core/event_loop_turn.h"
#include "core/ignored_failure.h"
#include "services/viewer/viewer_temp_files.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/calendar/calendar_text_field_focus.h"
#include "ui/widgets/transient_notice.h"
#include "ui/widgets/viewer/viewer_file_names.h"
#include "ui/widgets/viewer/viewer_find_bar.h"
#include "ui/widgets/viewer/viewer_questions.h"
#include "ui/widgets/viewer/viewer_sidebar.h"
#include "ui/widgets/viewer/viewer_states.h"
#include "ui/widgets/viewer/viewer_toolbar.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace orvo {

namespace {

constexpr int kViewerNoticeInset = 24;
// A factor, not an amount: zooming in goes 1.0, 1.2, 1.44, and zooming out divides by the same
// factor, so one step each way returns to the start unless a limit cut it short.
constexpr double kViewerZoomStep = 1.2;
// One frame at 60 Hz: the page's first frame is painted before the chat box is built.
constexpr int kViewerFloatingChatDelayMs = 16;

const QString kViewerOpenFailed = QStringLiteral("Could not open the file in its default app.");
const QString kViewerSaveFailed = QStringLiteral("Could not save the file.");
const QString kViewerShareFailed = QStringLiteral("Could not share the file.");
const QString kViewerForwardFailed = QStringLiteral("Could not forward the file.");

QWidget *viewerDivider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(
        QStringLiteral("background: %1;").arg(design::cssColor(design::Role::outline)));
    return line;
}

// Judges by the palette's window colour, whose lightness runs from 0 to 255: a window of #202020
// has lightness 32 and counts as dark, white has 255 and does not.
bool viewerThemeIsDark(const QWidget *widget)
{
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

// One instance for the process, returned by mutable reference so that a chat layer can be put in
// from outside. It may be empty, so the shell tests it before use.
ViewerFloatingChatLayer &viewerFloatingChatLayer()
{
    static ViewerFloatingChatLayer layer;
    return layer;
}

ViewerShell::ViewerShell(ViewerShellInputs inputs, QWidget *parent, ViewerShellBuild build)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("viewer-shell"));
    setAccessibleName(QStringLiteral("Document viewer"));
    setFocusPolicy(Qt::StrongFocus);
    // The shown document's own values are kept apart from m_inputs, because stepping to a sibling
    // replaces them while m_inputs stays as the caller gave it. setInputs relies on that
    // difference.
    m_filename = m_inputs.filename;
    m_bytes = m_inputs.bytes;
    m_locationLabel = m_inputs.locationLabel;
    m_chatContext = m_inputs.chatContext;
    m_siblingIndex = m_inputs.siblingIndex;

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // The view first: a document read or rendered on a worker starts there while the rest is built.
    m_view = createView(m_inputs.initialPage);
    if (build == ViewerShellBuild::whole)
        finishBuilding();
}

// Builds one part per call and returns true while more remain, so a caller can spread the work
// over several event loop turns. The order is fixed: the toolbar and bars append to the same
// column from top to bottom, and the body needs the area that buildBars creates.
bool ViewerShell::buildNextPart()
{
    if (isBuilt())
        return false;
    // Counted first, so that the last part's rebuild() sees a whole shell.
    switch (m_partsBuilt++) {
    case 0:
        buildToolbar();
        break;
    case 1:
        buildBars();
        break;
    default:
        buildBody();
        break;
    }
    return !isBuilt();
}

// Does nothing on a whole shell, so methods that need the toolbar, bars or body call it first
// without checking.
void ViewerShell::finishBuilding()
{
    while (buildNextPart()) {
    }
}

void ViewerShell::buildToolbar()
{
    m_toolbar = new ViewerToolbar(this);
    m_column->addWidget(m_toolbar);
    m_column->addWidget(viewerDivider(this));
}

// Shows the shell with the toolbar hidden but its height still reserved, so the document does not
// move when showToolbar brings the toolbar in.
void ViewerShell::showWithoutToolbar()
{
    finishBuilding();
    QSizePolicy keepsItsPlace = m_toolbar->sizePolicy();
    keepsItsPlace.setRetainSizeWhenHidden(true);
    m_toolbar->setSizePolicy(keepsItsPlace);
    m_toolbar->hide();
    show();
}

void ViewerShell::showToolbar()
{
    finishBuilding();
    // Shown before the policy is reset, so the toolbar is at no moment both hidden and without its
    // reserved space.
    m_toolbar->show();
    QSizePolicy policy = m_toolbar->sizePolicy();
    policy.setRetainSizeWhenHidden(false);
    m_toolbar->setSizePolicy(policy);
}

// Creates the widgets between the toolbar and the document without deciding which are visible;
// rebuild does that from the view's state. The body area gets its layers here, but the document's
// own widgets come later from installBody.
void ViewerShell::buildBars()
{
    m_findBar = new ViewerFindBar(this);
    m_findBar->field()->setProperty("viewerFocusNode", QStringLiteral("viewer-find"));
    m_column->addWidget(m_findBar);
    m_findDivider = viewerDivider(this);
    m_column->addWidget(m_findDivider);
    m_partialBanner = new ViewerPartialBanner(this);
    m_partialBanner->setObjectName(QStringLiteral("viewer-partial-banner"));
    m_column->addWidget(m_partialBanner);
    m_infoBanner = new ViewerPartialBanner(this);
    m_infoBanner->setObjectName(QStringLiteral("viewer-info-banner"));
    m_column->addWidget(m_infoBanner);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new ViewerSidebar(this);
    row->addWidget(m_sidebar);
    m_bodyArea = new QWidget(this);
    m_bodyArea->setObjectName(QStringLiteral("viewer-body"));
    auto *layers = new QStackedLayout(m_bodyArea);
    // StackAll keeps the layers visible together, so the loading cover and the chat box can lie
    // over the document; their order is set with raise().
    layers->setStackingMode(QStackedLayout::StackAll);
    m_siblingCover = new QWidget(m_bodyArea);
    m_siblingCover->setObjectName(QStringLiteral("viewer-sibling-loading"));
    m_siblingCover->setAccessibleName(QStringLiteral("Loading"));
    m_siblingCover->setAutoFillBackground(true);
    QPalette cover = m_siblingCover->palette();
    cover.setColor(QPalette::Window, design::color(design::Role::background, 0.6));
    m_siblingCover->setPalette(cover);
    auto *coverLayout = new QVBoxLayout(m_siblingCover);
    coverLayout->addWidget(new design::ProgressIndicator(28, m_siblingCover), 0, Qt::AlignCenter);
    layers->addWidget(m_siblingCover);
    // Hidden after it was added, because a stacked layout shows the first widget it receives.
    m_siblingCover->hide();
    row->addWidget(m_bodyArea, 1);
    m_column->addLayout(row, 1);
}

// The last part: it puts the view's widgets in, prepares the chat timer without starting it, and
// does the first effective rebuild. The two stored choices are read afterwards in the background,
// so the document does not wait for them.
void ViewerShell::buildBody()
{
    installBody();
    // The chat box over the document comes a turn after the page is first shown (see showEvent).
    if (m_inputs.floatingChat && viewerFloatingChatLayer()) {
        m_floatingChatLater = new QTimer(this);
        m_floatingChatLater->setSingleShot(true);
        m_floatingChatLater->setInterval(kViewerFloatingChatDelayMs);
        connect(m_floatingChatLater, &QTimer::timeout, this, &ViewerShell::installFloatingChat);
    }
    rebuild();
    home_tasks::detach(loadPaperMode(m_view.get()), "reading the viewer's paper mode");
    home_tasks::detach(loadPrefs(), "reading the viewer's sidebar choice");
}

// The body's widgets go before the view that built them, and the view is disconnected before
// dispose() so that a late change cannot call rebuild on a shell being torn down.
ViewerShell::~ViewerShell()
{
    ++m_generation;
    // m_body is a guarded pointer, so this is a harmless delete of null when no body was installed
    // or it is already gone.
    delete m_body.data();
    if (m_view) {
        disconnect(m_view.get(), nullptr, this, nullptr);
        m_view->dispose();
        m_view.reset();
    }
}

// Makes the view for the current m_filename and m_bytes, which must therefore be set first. The
// result is null when there is no factory or the factory returns nothing; the shell then works
// with an empty body, which is why the other methods test m_view.
std::unique_ptr<ViewerView> ViewerShell::createView(std::optional<int> initialPage)
{
    const ViewerDocument document{m_filename, m_bytes, m_inputs.prefs, initialPage};
    std::unique_ptr<ViewerView> view =
        m_inputs.createView ? m_inputs.createView(document) : std::unique_ptr<ViewerView>();
    if (view)
        connect(view.get(), &ViewerView::changed, this, &ViewerShell::rebuild);
    return view;
}

// Replaces the old document's widgets with those of m_view. Without a view the old ones are still
// removed and the area stays empty.
void ViewerShell::installBody()
{
    delete m_body.data();
    if (!m_view)
        return;
    // A fresh holder per view, so a new view never inherits the old one's widgets.
    auto *holder = new QWidget(m_bodyArea);
    holder->setObjectName(QStringLiteral("viewer-body-view"));
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    if (QWidget *body = m_view->buildBody(holder, *this))
        holderLayout->addWidget(body);
    auto *layers = static_cast<QStackedLayout *>(m_bodyArea->layout());
    // The holder goes in below the cover and the chat box, and both are raised again so that a new
    // document does not hide them.
    layers->insertWidget(0, holder);
    holder->show();
    m_siblingCover->raise();
    if (m_floatingChat)
        m_floatingChat->raise();
    m_body = holder;
    // Tells the next sidebar update that the tabs belong to a new view; rebuild clears it when it
    // passes it on.
    m_newTabs = true;
}

// Builds the chat box for the current document, replacing an earlier one. It runs from the timer
// after the first show and directly from showDocument, so it stops the timer first to keep the box
// from being built twice.
void ViewerShell::installFloatingChat()
{
    if (m_floatingChatLater)
        m_floatingChatLater->stop();
    const ViewerFloatingChatLayer &layer = viewerFloatingChatLayer();
    if (!m_inputs.floatingChat || !layer)
        return;
    ViewerFloatingChatRequest request;
    request.binding = m_inputs.floatingChat;
    // Without a context from the caller or the sibling, the chat is about the file by its name.
    request.context = m_chatContext ? *m_chatContext : ChatContextRef::file(m_filename);
    // The chat box may call this after the shell has gone, hence the guarded pointer instead of a
    // plain this.
    request.returnFocus = [self = QPointer<ViewerShell>(this)] {
        if (self)
            self->setFocus(Qt::OtherFocusReason);
    };
    delete m_floatingChat.data();
    m_floatingChat = layer(m_bodyArea, std::move(request));
    if (!m_floatingChat)
        return;
    // Built in this turn and shown (styled, its messages measured) in the next, so that neither
    // holds the window for the two together. The wait belongs to the chat, so a chat replaced or
    // gone before it ends is never shown.
    QWidget *built = m_floatingChat;
    afterThisTurn(built, [this, built] {
        static_cast<QStackedLayout *>(m_bodyArea->layout())->addWidget(built);
        built->show();
        built->raise();
    });
}

// Takes new inputs and shows their document only if it differs from the one in the previous
// inputs. The comparison is with m_inputs, not with the shown document, so repeating the same
// inputs after a step to a sibling leaves that sibling on screen.
void ViewerShell::setInputs(ViewerShellInputs inputs)
{
    finishBuilding();
    // isSharedWith compares the buffer, not the content, so it costs nothing on large files; an
    // equal copy in another buffer counts as a new document. It has to run before m_inputs is
    // overwritten.
    const bool same =
        inputs.bytes.isSharedWith(m_inputs.bytes) && inputs.filename == m_inputs.filename;
    m_inputs = std::move(inputs);
    if (same)
        return;
    // Makes a sibling load under way outdated. That coroutine then returns without clearing the
    // loading flag, so the flag is cleared here.
    ++m_generation;
    m_siblingLoading = false;
    showDocument(m_inputs.bytes, m_inputs.chatContext, m_inputs.filename, m_inputs.siblingIndex,
                 m_inputs.locationLabel, m_inputs.initialPage);
}

// Swaps the document in an order that matters: the old view is silenced, the new one is created
// from the new fields, installBody deletes the old widgets, and only then is the old view disposed
// and freed, so its widgets never outlive it. The sidebar's open state and width carry over, while
// its tab and the find bar are reset.
void ViewerShell::showDocument(QByteArray bytes, std::optional<ChatContextRef> context,
                               QString filename, std::optional<int> siblingIndex,
                               std::optional<QString> locationLabel, std::optional<int> initialPage)
{
    std::unique_ptr<ViewerView> old = std::move(m_view);
    if (old)
        disconnect(old.get(), nullptr, this, nullptr);
    m_bytes = std::move(bytes);
    m_chatContext = std::move(context);
    m_filename = std::move(filename);
    m_siblingIndex = siblingIndex;
    m_locationLabel = std::move(locationLabel);
    m_view = createView(initialPage);
    // The user's choice belonged to the old document, so the stored mode or the theme may decide
    // again for the new one.
    m_paperModeChosen = false;
    m_sidebarTab = 0;
    m_findOpen = false;
    // Read before the bar is hidden by rebuild: if the user was typing there, the shell takes the
    // focus so that keys still reach it.
    const bool findHadFocus = m_findBar->field()->hasFocus();
    m_findBar->field()->clear();
    if (findHadFocus)
        setFocus(Qt::OtherFocusReason);
    installBody();
    installFloatingChat();
    if (old)
        old->dispose();
    old.reset();
    rebuild();
    home_tasks::detach(loadPaperMode(m_view.get()), "reading the viewer's paper mode");
}

// Derives the surrounding widgets' whole state from the view and the shell's fields, so a method
// that changes either calls this instead of updating widgets itself. It is safe to repeat, and
// with no view it falls back to empty tabs, hidden bars and default toolbar values.
void ViewerShell::rebuild()
{
    // A view that changes while the shell is still being built is shown by its last part.
    if (!isBuilt())
        return;
    ViewerView *view = m_view.get();
    const QList<ViewerSidebarTab> tabs = view ? view->sidebarTabs() : QList<ViewerSidebarTab>();

    ViewerToolbarInputs bar;
    bar.title = m_filename;
    bar.locationLabel = m_locationLabel;
    bar.hasSiblings = m_inputs.siblings.has_value();
    // Callbacks that start a coroutine check this guarded pointer first; those that act at once
    // capture this directly.
    const QPointer<ViewerShell> self(this);
    const auto stepper = [self](int delta) {
        return [self, delta] {
            if (self)
                home_tasks::detach(self->stepSibling(delta), "stepping to a sibling file");
        };
    };
    // The callback is left unset at the first or last file and while a sibling loads, so the
    // toolbar can tell that no step is possible.
    if (canStepSibling(-1) && !m_siblingLoading)
        bar.previousFile = stepper(-1);
    if (canStepSibling(1) && !m_siblingLoading)
        bar.nextFile = stepper(1);
    bar.hasSidebar = !tabs.isEmpty();
    bar.sidebarVisible = !tabs.isEmpty() && m_sidebarOpen;
    bar.toggleSidebar = [this] { toggleSidebar(); };
    if (view) {
        bar.page = view->page();
        bar.pageCount = view->pageCount();
        bar.pageCountFinal = view->pageCountFinal();
        bar.supportsZoom = view->supportsZoom();
        bar.zoom = view->zoom();
        bar.minZoom = view->minZoom();
        bar.maxZoom = view->maxZoom();
        bar.supportsFitWidth = view->supportsFitWidth();
        bar.supportsFitPage = view->supportsFitPage();
        bar.findSupported = view->supportsFind();
        bar.extras = view->toolbarExtras();
        // A paper mode is passed on only for formats that have one; otherwise the toolbar's field
        // keeps its default.
        if (view->paperFormat())
            bar.paperMode = view->paperMode();
        bar.fitWidth = [this] {
            if (m_view)
                m_view->fitWidth();
        };
        bar.fitPage = [this] {
            if (m_view)
                m_view->fitPage();
        };
    }
    bar.previousPage = [this] { stepPage(-1); };
    bar.nextPage = [this] { stepPage(1); };
    bar.zoomIn = [this] { zoomIn(); };
    bar.zoomOut = [this] { zoomOut(); };
    bar.zoomTo = [this](double zoom) { zoomTo(zoom); };
    bar.openFind = [this] { openFind(); };
    bar.openInDefaultApp = [this] { openInDefaultApp(); };
    bar.save = [self] {
        if (self)
            home_tasks::detach(self->save(), "saving the viewer's file");
    };
    bar.share = [self] {
        if (self)
            home_tasks::detach(self->share(), "sharing the viewer's file");
    };
    if (m_inputs.onForward)
        bar.forward = [self] {
            if (self)
                home_tasks::detach(self->forward(), "forwarding the viewer's file");
        };
    bar.forwarding = m_forwarding;
    bar.close = [this] { close(); };
    bar.togglePaperMode = [this] { togglePaperMode(); };
    m_toolbar->setInputs(std::move(bar));

    // All three have to hold: an open find bar stays hidden while the view does not support
    // searching.
    const bool find = m_findOpen && view && view->supportsFind();
    m_findBar->setVisible(find);
    m_findDivider->setVisible(find);
    if (find) {
        ViewerFindBarInputs findInputs;
        findInputs.matchCount = view->matchCount();
        findInputs.currentMatch = view->currentMatch();
        findInputs.capped = view->matchCountCapped();
        findInputs.onChanged = [this](const QString &query) {
            if (m_view)
                m_view->find(query);
        };
        findInputs.onNext = [this] { nextMatch(); };
        findInputs.onPrevious = [this] { previousMatch(); };
        findInputs.onClose = [this] { closeFind(); };
        m_findBar->setInputs(std::move(findInputs));
    }

    const std::optional<QString> partial = view ? view->partialNote() : std::nullopt;
    const std::optional<QString> info = view ? view->infoNote() : std::nullopt;
    m_partialBanner->setVisible(partial.has_value());
    if (partial)
        m_partialBanner->setNote(*partial, true);
    m_infoBanner->setVisible(info.has_value());
    if (info)
        m_infoBanner->setNote(*info, false);

    // m_sidebarOpen is the user's wish and is kept even when the document has no tabs, so the
    // sidebar returns with the next document that has some.
    const bool sidebar = !tabs.isEmpty() && m_sidebarOpen;
    m_sidebar->setVisible(sidebar);
    if (sidebar) {
        ViewerSidebarInputs side;
        side.tabs = tabs;
        side.selectedIndex = m_sidebarTab;
        side.width = m_sidebarWidth;
        side.onSelect = [this](int index) {
            m_sidebarTab = index;
            rebuild();
        };
        side.onResize = [this](int width) {
            m_sidebarWidth = width;
            rebuild();
        };
        // The new-tabs flag is used up only when the sidebar is really shown; for a hidden sidebar
        // it waits until the sidebar opens.
        m_sidebar->setInputs(std::move(side), std::exchange(m_newTabs, false));
    }
    m_siblingCover->setVisible(m_siblingLoading);
    if (m_siblingLoading)
        m_siblingCover->raise();
}

void ViewerShell::showEvent(QShowEvent *event)
{
    // A shell shown before its parts were all built is completed here, so it never appears half
    // made.
    finishBuilding();
    QWidget::showEvent(event);
    // Focus and the chat timer belong to the first show only; a later show leaves the focus where
    // it is.
    if (std::exchange(m_focusedOnce, true))
        return;
    setFocus(Qt::OtherFocusReason);
    // The document's first frame does not wait for the chat box's widgets, their styling and the
    // measuring of its messages: the box is built a frame after the page is shown, once the
    // page's own layout and paint are done.
    if (m_floatingChatLater && !m_floatingChat)
        m_floatingChatLater->start();
}

void ViewerShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
}

void ViewerShell::showMessage(const QString &text)
{
    m_lastMessage = text;
    showTransientNotice(this, text, m_inputs.noticeMillis, kViewerNoticeInset);
}

// Replaces QWidget's close() for callers of this class and only emits a signal; the receiver
// decides what happens, and may delete the shell at once.
void ViewerShell::close()
{
    emit closeRequested();
}

void ViewerShell::stepPage(int delta)
{
    if (!m_view)
        return;
    const std::optional<int> page = m_view->page();
    const std::optional<int> count = m_view->pageCount();
    if (!page || !count)
        return;
    // While pages are still being counted, one page past the known count may be asked for. On page
    // 5 of 5 so far, a step forward gives last = 6 and goes to 6; once the count is final, last =
    // 5, the target equals the page and nothing happens. The max(1, last) below keeps the range
    // valid for a count of 0.
    const int last = m_view->pageCountFinal() ? *count : *count + 1;
    const int target = std::clamp(*page + delta, 1, std::max(1, last));
    if (target != *page)
        m_view->goToPage(target);
}

void ViewerShell::zoomTo(double zoom)
{
    if (!m_view || !m_view->supportsZoom())
        return;
    const double clamped = std::clamp(zoom, m_view->minZoom(), m_view->maxZoom());
    if (std::abs(clamped - m_view->zoom()) >= 0.001)
        m_view->setZoom(clamped);
}

void ViewerShell::zoomIn()
{
    if (m_view)
        zoomTo(m_view->zoom() * kViewerZoomStep);
}

void ViewerShell::zoomOut()
{
    if (m_view)
        zoomTo(m_view->zoom() / kViewerZoomStep);
}

void ViewerShell::toggleSidebar()
{
    // Without tabs there is nothing to see change, so the stored choice is not altered either.
    if (!m_view || m_view->sidebarTabs().isEmpty())
        return;
    m_sidebarOpen = !m_sidebarOpen;
    if (m_inputs.prefs)
        home_tasks::detach(m_inputs.prefs->setSidebarOpen(m_sidebarOpen),
                           "storing the viewer's sidebar choice");
    rebuild();
}

void ViewerShell::openFind()
{
    if (!m_view || !m_view->supportsFind())
        return;
    m_findOpen = true;
    rebuild();
    // The focus waits for the next event loop turn, after the bar has been made visible. The bar
    // may have been closed by then, so that is checked again. Calling openFind with the bar
    // already open selects the query for overtyping.
    QTimer::singleShot(0, this, [this] {
        if (!m_findOpen || !m_findBar->isVisible())
            return;
        m_findBar->field()->setFocus(Qt::ShortcutFocusReason);
        m_findBar->field()->selectAll();
    });
}

// Ends the search in the view as well, by giving it an empty query, and returns the focus to the
// shell so that its keys work once the bar is hidden.
void ViewerShell::closeFind()
{
    m_findOpen = false;
    m_findBar->field()->clear();
    if (m_view)
        m_view->find(QString());
    setFocus(Qt::OtherFocusReason);
    rebuild();
}

void ViewerShell::nextMatch()
{
    if (m_view && m_view->matchCount() > 0)
        m_view->nextMatch();
}

void ViewerShell::previousMatch()
{
    if (m_view && m_view->matchCount() > 0)
        m_view->previousMatch();
}

void ViewerShell::togglePaperMode()
{
    if (!m_view)
        return;
    const std::optional<PaperFormat> format = m_view->paperFormat();
    if (!format)
        return;
    // Set before anything else so that a loadPaperMode still waiting for the stored value does not
    // override the user's choice.
    m_paperModeChosen = true;
    const PaperMode mode =
        m_view->paperMode() == PaperMode::dark ? PaperMode::paper : PaperMode::dark;
    m_view->setPaperMode(mode);
    // Stored per format, so a choice made for one format leaves the others alone. The view already
    // has the new mode and does not wait for the write.
    if (m_inputs.prefs)
        home_tasks::detach(m_inputs.prefs->setPaperMode(*format, mode),
                           "storing the viewer's paper mode");
    rebuild();
}

// Picks the starting paper mode: the stored one for this format, or else the one matching the
// theme, also when there are no prefs or reading them fails. A choice the user makes during the
// read wins over both.
QCoro::Task<> ViewerShell::loadPaperMode(QPointer<ViewerView> view)
{
    if (!view || !view->paperFormat())
        co_return;
    const PaperFormat format = *view->paperFormat();
    const QPointer<ViewerShell> self(this);
    FileViewerPrefs *prefs = m_inputs.prefs;
    std::optional<PaperMode> stored;
    try {
        if (prefs) {
            QCoro::Task<std::optional<PaperMode>> reading = prefs->paperMode(format);
            stored = co_await std::move(reading);
        }
    } catch (...) {
        ignoreFailure("reading the viewer's paper mode (the theme decides)");
    }
    // The wait may have outlived the shell, the view or the view's turn as the shown document; in
    // each case the value no longer applies.
    if (!self || !view || view.data() != self->m_view.get() || self->m_paperModeChosen)
        co_return;
    const PaperMode mode =
        stored ? *stored : (viewerThemeIsDark(self) ? PaperMode::dark : PaperMode::paper);
    if (mode != view->paperMode())
        view->setPaperMode(mode);
}

// Applies the stored sidebar choice. It runs once per shell, since the choice is not tied to a
// document; without prefs or after a failure the current state stays.
QCoro::Task<> ViewerShell::loadPrefs()
{
    const QPointer<ViewerShell> self(this);
    FileViewerPrefs *prefs = m_inputs.prefs;
    if (!prefs)
        co_return;
    bool open = true;
    try {
        QCoro::Task<bool> reading = prefs->sidebarOpen();
        open = co_await std::move(reading);
    } catch (...) {
        ignoreFailure("reading the viewer's sidebar choice (it stays open)");
        co_return;
    }
    if (self && open != self->m_sidebarOpen) {
        self->m_sidebarOpen = open;
        self->rebuild();
    }
}

// The ends do not wrap: with three siblings, index 2 plus 1 gives 3 and is refused, as is index 0
// minus 1. Without a list or a known index no step is possible.
bool ViewerShell::canStepSibling(int delta) const
{
    if (!m_inputs.siblings || !m_siblingIndex)
        return false;
    const int target = *m_siblingIndex + delta;
    return target >= 0 && target < int(m_inputs.siblings->size());
}

// Loads the neighbouring file and shows it. Until the load succeeds the current document and
// m_siblingIndex stay as they are, with the cover over the body, so a failure only needs to lift
// the cover and show a notice.
QCoro::Task<> ViewerShell::stepSibling(int delta)
{
    if (m_siblingLoading || !canStepSibling(delta))
        co_return;
    const int target = *m_siblingIndex + delta;
    // A copy, because new inputs may replace the sibling list while the file loads.
    const ViewerFile file = m_inputs.siblings->at(target);
    const std::int64_t generation = ++m_generation;
    m_siblingLoading = true;
    rebuild();
    const QPointer<ViewerShell> self(this);
    QByteArray bytes;
    bool loaded = false;
    try {
        if (file.load) {
            QCoro::Task<QByteArray> loading = file.load();
            bytes = co_await std::move(loading);
            loaded = true;
        }
    } catch (...) {
        ignoreFailure("loading a sibling file of the viewer (the viewer says so)");
    }
    // Another request has taken over, so the result is dropped. The loading flag is left alone
    // because it now belongs to that request.
    if (!self || self->m_generation != generation)
        co_return;
    m_siblingLoading = false;
    // A file without a loader ends up here too, just like one whose load threw.
    if (!loaded) {
        showMessage(QStringLiteral("Could not open ") + file.name + QLatin1Char('.'));
        rebuild();
        co_return;
    }
    showDocument(std::move(bytes), file.chatContext, file.name, target, std::nullopt, std::nullopt);
}

void ViewerShell::openInDefaultApp()
{
    home_tasks::detach(openInDefaultAppNow(), "opening the viewer's file in its default app");
}

// The dialog is a child of the shell, so if the shell goes the question ends with no; the check of
// self covers the shell going after the answer.
QCoro::Task<bool> ViewerShell::confirmRiskyOpen(QString description)
{
    const QPointer<ViewerShell> self(this);
    const ViewerQuestion question{
        QStringLiteral("Open in default app?"), QString(),
        QStringLiteral("This is ") + description +
            QStringLiteral(". Opening it can run commands on your Mac. Open anyway?"),
        QStringLiteral("Open anyway")};
    QCoro::Task<bool> asking = askViewerQuestion(this, question);
    const bool answer = co_await std::move(asking);
    co_return answer &&self;
}

QCoro::Task<> ViewerShell::openInDefaultAppNow()
{
    // Name and bytes are taken before the first wait, so what is opened is the document shown when
    // the user asked, even if another one replaces it meanwhile.
    const QByteArray bytes = m_bytes;
    const QString filename = m_filename;
    const QPointer<ViewerShell> self(this);
    if (const std::optional<QString> risky = viewerRiskyFileDescription(filename)) {
        QCoro::Task<bool> confirming = confirmRiskyOpen(*risky);
        const bool open = co_await std::move(confirming);
        if (!open || !self)
            co_return;
    }
    // Copied out of m_inputs because these are used after waits, during which the inputs may be
    // replaced.
    const auto makeDirectory = m_inputs.createOpenTempDirectory;
    const auto opener = m_inputs.openWithDefaultApp;
    QString directory;
    try {
        QCoro::Task<QString> creating =
            makeDirectory ? makeDirectory() : createViewerOpenTempDirectory();
        directory = co_await std::move(creating);
        // With the shell gone nothing will be opened, so the directory is removed here and after
        // the write below. After a successful open it stays, since the other app reads the file
        // from it.
        if (!self) {
            deleteViewerDirectoryQuietly(directory);
            co_return;
        }
        ViewerTempFiles::shared().track(directory);
        const QString path = directory + QLatin1Char('/') + viewerTempFileName(filename);
        QCoro::Task<> writing = writeViewerFile(path, bytes);
        co_await std::move(writing);
        if (!self) {
            deleteViewerDirectoryQuietly(directory);
            co_return;
        }
        if (opener)
            opener(path);
        else
            openWithDefaultApp(path);
    } catch (...) {
        ignoreFailure("opening the viewer's file in its default app (the page says so)");
        if (self)
            self->showMessage(kViewerOpenFailed);
    }
}

QCoro::Task<> ViewerShell::save()
{
    const QByteArray bytes = m_bytes;
    const QPointer<ViewerShell> self(this);
    try {
        const std::optional<QString> path = m_inputs.saveLocation
                                                ? m_inputs.saveLocation(this, m_filename)
                                                : askViewerSaveLocation(this, m_filename);
        // No path means the user cancelled, which ends the save without a notice.
        if (!path)
            co_return;
        QCoro::Task<> writing = writeViewerFile(*path, bytes);
        co_await std::move(writing);
        if (self)
            self->showMessage(QStringLiteral("Saved to ") + *path);
    } catch (...) {
        ignoreFailure("saving the viewer's file (the page says so)");
        if (self)
            self->showMessage(kViewerSaveFailed);
    }
}

// Writes the document to a temporary directory and shares that file. Success shows no notice, as
// sharing has its own interface.
QCoro::Task<> ViewerShell::share()
{
    const QByteArray bytes = m_bytes;
    const QString filename = m_filename;
    const QPointer<ViewerShell> self(this);
    const auto makeDirectory = m_inputs.createShareTempDirectory;
    const auto shareFile = m_inputs.share;
    try {
        QCoro::Task<QString> creating =
            makeDirectory ? makeDirectory() : createViewerShareTempDirectory();
        const QString directory = co_await std::move(creating);
        const QString path = directory + QLatin1Char('/') + viewerTempFileName(filename);
        QCoro::Task<> writing = writeViewerFile(path, bytes);
        co_await std::move(writing);
        QCoro::Task<bool> sharing = shareFile ? shareFile(path) : shareViewerFile(path);
        const bool shared = co_await std::move(sharing);
        // A share that reports false is thrown into the handler below, so it gets the same notice
        // as an exception.
        if (!shared)
            throw StateError(kViewerShareFailed);
    } catch (...) {
        ignoreFailure("sharing the viewer's file (the page says so)");
        if (self)
            self->showMessage(kViewerShareFailed);
    }
}

QCoro::Task<> ViewerShell::forward()
{
    // One forward at a time: the flag blocks a second call and, through rebuild, is passed to the
    // toolbar.
    if (!m_inputs.onForward || m_forwarding)
        co_return;
    m_forwarding = true;
    rebuild();
    const QPointer<ViewerShell> self(this);
    const ViewerForward onForward = m_inputs.onForward;
    bool forwarded = false;
    bool failed = false;
    try {
        QCoro::Task<bool> forwarding = onForward(m_filename, m_bytes);
        forwarded = co_await std::move(forwarding);
    } catch (...) {
        ignoreFailure("forwarding the viewer's file (the page says so)");
        failed = true;
    }
    if (!self)
        co_return;
    if (forwarded && !failed) {
        close();
        // close() may have deleted the shell during the signal, so self is tested again before any
        // member is touched. A shell that was kept gets its toolbar back to normal.
        if (self) {
            m_forwarding = false;
            rebuild();
        }
        co_return;
    }
    // Reached both when onForward returned false and when it threw.
    m_forwarding = false;
    showMessage(kViewerForwardFailed);
    rebuild();
}

void ViewerShell::keyPressEvent(QKeyEvent *event)
{
    if (handleKey(event))
        event->accept();
    else
        event->ignore();
}

// Offers a key first to the view, then to the Command shortcuts, then to Escape, Return and the
// arrows. Returns true when the key was used; keyPressEvent passes an unused one on to the parent.
bool ViewerShell::handleKey(QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const bool typing = calendarTextFieldFocused();
    // The view gets no keys while a sibling loads or while a text field has the focus, so typing a
    // query does not move the document.
    if (!m_siblingLoading && !typing && m_view) {
        const ViewerKeyResult result = m_view->handleKey(event);
        if (result == ViewerKeyResult::handled)
            return true;
        // The view wants the shell's shortcuts skipped as well, but the event still counts as
        // unused and travels on.
        if (result == ViewerKeyResult::skipRemainingHandlers)
            return false;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // On macOS Qt reports the Command key as ControlModifier.
    const bool command = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool option = modifiers.testFlag(Qt::AltModifier);
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    const int key = event->key();
    if (command) {
        if (key == Qt::Key_F) {
            openFind();
            return true;
        }
        if (key == Qt::Key_G) {
            shift ? previousMatch() : nextMatch();
            return true;
        }
        if (option && key == Qt::Key_S) {
            toggleSidebar();
            return true;
        }
        // The equals key is accepted too, so that zooming in needs no Shift on layouts where plus
        // shares that key.
        if (key == Qt::Key_Equal || key == Qt::Key_Plus) {
            zoomIn();
            return true;
        }
        if (key == Qt::Key_Minus) {
            zoomOut();
            return true;
        }
        if (key == Qt::Key_0) {
            zoomTo(1.0);
            return true;
        }
        // Other Command combinations stop here, so Command with an arrow never turns a page.
        return false;
    }
    if (key == Qt::Key_Escape) {
        // With the find bar open, the first Escape closes the bar and a second one closes the
        // viewer.
        m_findOpen ? closeFind() : close();
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_findBar->field()->hasFocus()) {
        shift ? previousMatch() : nextMatch();
        return true;
    }
    // Option with an arrow changes the file even in a paged document, where the plain arrows turn
    // pages.
    if (option && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        home_tasks::detach(stepSibling(key == Qt::Key_Left ? -1 : 1), "stepping to a sibling file");
        return true;
    }
    // From here on plain keys navigate, so they are left to a focused text field.
    if (option || typing)
        return false;
    if (shift && (key == Qt::Key_Left || key == Qt::Key_Right))
        return false;
    // A view that reports a page count gets page navigation; without one, the plain arrows step
    // through the sibling files if there are any.
    const bool paged = m_view && m_view->pageCount().has_value();
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        const int delta = key == Qt::Key_Left ? -1 : 1;
        if (paged) {
            stepPage(delta);
            return true;
        }
        if (m_inputs.siblings) {
            home_tasks::detach(stepSibling(delta), "stepping to a sibling file");
            return true;
        }
        return false;
    }
    if (paged && key == Qt::Key_Space) {
        stepPage(shift ? -1 : 1);
        return true;
    }
    if (paged && (key == Qt::Key_PageDown || key == Qt::Key_PageUp)) {
        stepPage(key == Qt::Key_PageDown ? 1 : -1);
        return true;
    }
    Q_UNUSED(keypad)
    return false;
}

} // namespace orvo
