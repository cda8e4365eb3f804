/*
 * Shows one settings section at a time, either a page built by a callback from the inputs or a
 * section of its own drawn in a shared frame. The state object holds inputs, loading, busy and
 * error; its changed signal queues a single render(), which picks the kind of section, puts its
 * view in the layout and, for an own section, redraws the frame and its keyed parts. Hosted pages
 * are kept once built, while a frame is discarded as soon as another section replaces it. Drawing
 * a long body may take several turns, each queued by the one before.
 */
#include "ui/account_settings/account_settings_page.h"

#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/control_plane/owner_alerts/owner_alerts.h"
#include "ui/account_settings/account_settings_bodies.h"
#include "ui/account_settings/account_settings_sidebar.h"
#include "ui/account_settings/alert_settings_view.h"
#include "ui/account_pages/page_frame.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"
#include "ui/home/frame/calm_views.h"
#include "ui/home/home_tasks.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace orvo {
namespace {

constexpr int kSettingsWideMargin = 40;
constexpr int kSettingsNarrowMargin = 16;

using account_pages::PageParts;

// This and the next three adapt the section bodies, which take the state, to the signature the
// section table needs, which takes the page.
void providersBody(AccountSettingsPage &page, PageParts &parts)
{
    account_settings_bodies::providers(*page.state(), parts);
}

void voiceBody(AccountSettingsPage &page, PageParts &parts)
{
    account_settings_bodies::voice(*page.state(), parts);
}

void knowledgeBody(AccountSettingsPage &page, PageParts &parts)
{
    account_settings_bodies::knowledge(*page.state(), parts);
}

void storageBody(AccountSettingsPage &page, PageParts &parts)
{
    account_settings_bodies::storage(*page.state(), parts);
}

// The gateway is held by reference across the await, so it has to outlive the task.
QCoro::Task<std::optional<OwnerAlertSettings>> alertsOn(ControlPlaneGateway &gateway)
{
    QCoro::Task<std::optional<OwnerAlertSettings>> reading = gateway.ownerAlerts().alertSettings();
    co_return co_await std::move(reading);
}

// Takes the guarded pointer by value, so the coroutine keeps its own copy and can tell when the
// state is gone. In that case the exception travels in the task and reaches whoever awaits it,
// like a failed load.
QCoro::Task<std::optional<OwnerAlertSettings>> loadAlerts(QPointer<AccountSettingsPageState> state)
{
    if (!state)
        throw ControlPlaneException(settings_views::kSessionEnded);
    using Result = std::optional<OwnerAlertSettings>;
    QCoro::Task<Result> running =
        state->run<Result>([](ControlPlaneGateway &gateway) { return alertsOn(gateway); });
    co_return co_await std::move(running);
}

} // namespace

// The page's own sections in the sidebar's order of their kind. A new section is one more row
// here and its body; the frame (header, refresh, notice, progress and session sentence) is
// shared.
const AccountSettingsPage::OwnSection *AccountSettingsPage::ownSection(AccountSettingsSection s)
{
    // Static, so the pointers handed out stay valid for the life of the program and the rows are
    // built once.
    static const std::array<OwnSection, 5> sections = {{
        {AccountSettingsSection::providers, "Providers & models",
         "Manage your personal provider connections and model profiles.", "Refresh settings",
         &providersBody},
        {AccountSettingsSection::voice, "Voice",
         "Choose the voice used for new calls with your teammates.", "Refresh voice settings",
         &voiceBody},
        {AccountSettingsSection::knowledge, "Knowledge",
         "Choose the sources your bots can search. Originals stay in place.",
         "Refresh Knowledge sources", &knowledgeBody},
        {AccountSettingsSection::storage, "Storage",
         "See what uses your account’s space and open the largest folders.", "Refresh storage",
         &storageBody},
        {AccountSettingsSection::alerts, "Alerts",
         "Choose how your bots reach you when you’re away.", "Refresh alerts",
         &AccountSettingsPage::alertsBody},
    }};
    for (const OwnSection &section : sections)
        if (section.section == s)
            return &section;
    // Null is an expected answer: render() takes it to mean that the section is a hosted page.
    return nullptr;
}

AccountSettingsPage::AccountSettingsPage(QWidget *parent)
    : QWidget(parent), m_state(new AccountSettingsPageState(this)), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("account-settings-page"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_state->setView(this);
    // Many changes come in one turn of the event loop; the page is drawn once for them.
    m_renderLater.setSingleShot(true);
    // With a zero interval the timer fires once control is back in the event loop, after the code
    // that made the changes has returned.
    m_renderLater.setInterval(0);
    connect(&m_renderLater, &QTimer::timeout, this, &AccountSettingsPage::render);
    connect(m_state, &AccountSettingsPageState::changed, this,
            &AccountSettingsPage::scheduleRender);
}

void AccountSettingsPage::scheduleRender()
{
    if (!m_renderLater.isActive())
        m_renderLater.start();
}

// Left to the child cleanup of QObject, the state would be deleted after the page's own members
// were already destroyed. Deleting it here keeps them alive until it is gone.
AccountSettingsPage::~AccountSettingsPage()
{
    // The state (a child) goes first, while its view pointer still says the page is gone.
    m_state->setView(nullptr);
    delete m_state;
}

// Draws at once only for the first inputs, a new section or an empty page. Other new inputs reach
// the screen through the state's changed signal. The old section has to be read before the state
// takes the new inputs, or the comparison would see no change.
void AccountSettingsPage::setInputs(AccountSettingsPageInputs inputs)
{
    const AccountSettingsSection before = m_state->inputs().section;
    const bool first = m_renders == 0;
    m_state->setInputs(std::move(inputs));
    if (first || before != m_state->inputs().section || !m_shown)
        render();
}

void AccountSettingsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only crossing the limit touches the layout. A width of exactly kNarrowWidth counts as wide.
    const bool narrow = width() < kNarrowWidth;
    if (narrow != m_narrow) {
        m_narrow = narrow;
        applyMargins();
    }
}

// Returns the kept page of a hosted section, building it on first use. The builder is read from
// the inputs at that moment, so a different builder passed later has no effect while the page
// lives. If the page has been deleted elsewhere, the guarded pointer reads null and the next call
// builds another.
QWidget *AccountSettingsPage::hostedPage(AccountSettingsSection section)
{
    QPointer<QWidget> &kept = m_hosted[int(section)];
    if (kept)
        return kept;
    const AccountSettingsPageInputs &inputs = m_state->inputs();
    AccountSettingsHostedPage build;
    switch (section) {
    case AccountSettingsSection::security:
        build = inputs.securityPage;
        break;
    case AccountSettingsSection::usage:
        build = inputs.usagePage;
        break;
    case AccountSettingsSection::localData:
        build = inputs.localDataPage;
        break;
    case AccountSettingsSection::diagnostics:
        build = inputs.diagnosticsPage;
        break;
    default:
        break;
    }
    // An unset builder, or a section that matches no case above, gets a placeholder page, which is
    // then kept like a real one.
    kept = build ? build(this)
                 : buildCalmPlaceholderPage(QStringLiteral("settings-page-") +
                                                accountSettingsSectionName(section),
                                            accountSettingsSectionTitle(section), this);
    return kept;
}

// Swaps the visible view. A hosted page is only hidden, so it keeps its state for the next visit;
// a section's frame is given up for deletion. On the way to a hosted page m_shown is still the
// current frame, so m_frame is reset here. On the way to another own section showFrame() has
// already stored the new frame, the two differ, and m_frame must be left as it is.
void AccountSettingsPage::showView(QWidget *view)
{
    if (m_shown == view)
        return;
    if (m_shown) {
        m_layout->removeWidget(m_shown);
        const bool hosted = std::any_of(m_hosted.cbegin(), m_hosted.cend(),
                                        [&](const QPointer<QWidget> &p) { return p == m_shown; });
        m_shown->hide();
        if (!hosted) {
            // A section's frame can hold a long list: taken apart over later turns, those after
            // the section shown next has been drawn, rather than in one turn deleting all of it.
            if (m_shown == m_frame.widget)
                m_frame = Frame{};
            QWidget *body = m_shown->findChild<QWidget *>(QStringLiteral("settings-body"));
            // Deletion goes on after this call returns, possibly past the life of the page, so the
            // callback checks a guarded pointer before asking whether drawing is under way.
            const QPointer<AccountSettingsPage> self(this);
            account_pages::deleteOverTurns(m_shown, body,
                                           [self] { return self && self->drawing(); });
        }
    }
    m_shown = view;
    m_layout->addWidget(view);
    view->show();
}

void AccountSettingsPage::render()
{
    ++m_renders;
    const AccountSettingsSection section = m_state->inputs().section;
    const OwnSection *own = ownSection(section);
    if (!own) {
        showView(hostedPage(section));
        return;
    }
    showFrame(*own);
    drawFrame(*own);
}

// Affects own sections only, as hosted pages have no frame column. A narrow page gets 16 at each
// side and a wide one 40; the top stays 24.
void AccountSettingsPage::applyMargins()
{
    if (!m_frame.widget)
        return;
    const int margin = m_narrow ? kSettingsNarrowMargin : kSettingsWideMargin;
    m_frame.column->setContentsMargins(margin, 24, margin, 0);
}

// Makes sure the frame in m_frame belongs to this section, reusing it on a redraw so that scroll
// position and unchanged parts survive. It builds only the empty shell; drawFrame() decides what
// is visible in it.
void AccountSettingsPage::showFrame(const OwnSection &section)
{
    if (m_frame.widget && m_frame.section == section.section) {
        showView(m_frame.widget);
        return;
    }
    // Another section starts a frame of its own; the last one goes once it is replaced.
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("settings-section-page-") +
                        accountSettingsSectionName(section.section));
    auto *column = new QVBoxLayout(page);
    column->setSpacing(0);

    auto *refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("settings-refresh"));
    const QString tooltip = QString::fromUtf8(section.refreshTooltip);
    refresh->setToolTip(tooltip);
    refresh->setAccessibleName(tooltip);
    refresh->setIcon(design::icon(u"refresh", design::color(design::Role::muted),
                                  design::metrics::iconSize));
    design::setVariant(refresh, design::Variant::iconButton);
    const QPointer<AccountSettingsPageState> self(m_state);
    // The page widget is the context object, so the connection ends with the frame. The state is
    // guarded separately because the handler uses it rather than the frame.
    connect(refresh, &QToolButton::clicked, page, [self] {
        if (self)
            home_tasks::detach(self->loadCurrent(true), "refreshing a settings section");
    });
    column->addWidget(new CalmHeader(QString::fromUtf8(section.title),
                                     QString::fromUtf8(section.subtitle), refresh, page));

    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("settings-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget;
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 24);
    auto *body = new QWidget(holder);
    body->setObjectName(QStringLiteral("settings-body"));
    body->setMaximumWidth(kMaxBodyWidth);
    // The body fills the width up to kMaxBodyWidth.
    centre->addWidget(body, 1);
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(14);
    bodyColumn->addStretch(1);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);
    // Starts hidden so that an empty body doesn't show before drawFrame() has checked for loading
    // and an ended session.
    scroll->hide();

    // Resetting first drops the old parts column and the old spinner and sentence pointers, so the
    // new frame starts with none. This has to come before showView() at the end, which compares
    // the old view with m_frame.widget.
    m_frame = Frame{};
    m_frame.section = section.section;
    m_frame.widget = page;
    m_frame.column = column;
    m_frame.refresh = refresh;
    m_frame.scroll = scroll;
    m_frame.parts = std::make_unique<account_pages::PartsColumn>(body, bodyColumn);
    applyMargins();
    showView(page);
}

namespace {

// Out of the frame at once, deleted after the current event (a handler of it may be running).
void dropLater(QPointer<QWidget> &widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
    // Cleared by hand because a QPointer turns null only on the actual deletion. A redraw before
    // then would take the old widget for a present one and not make a new one.
    widget.clear();
}

} // namespace

// Shows exactly one of three things below the header: the session sentence, the spinner or the
// scrolled body. An ended session wins over loading, so if both hold, the spinner is dropped and
// the sentence is shown.
void AccountSettingsPage::drawFrame(const OwnSection &section)
{
    AccountSettingsPageState &state = *m_state;
    QWidget *page = m_frame.widget;
    m_frame.refresh->setEnabled(!state.loading() && !state.busy());
    const bool ended = !state.current();
    const bool loading = !ended && state.loading();
    if (!ended)
        dropLater(m_frame.ended);
    else if (!m_frame.ended) {
        m_frame.ended = design::textLabel(settings_views::kSessionEnded,
                                          design::TextRole::bodyMedium, page,
                                          "settings-session-ended");
        // Index 1 is the place right after the header, ahead of the scroll area, which is hidden
        // whenever this sentence or the spinner is present.
        m_frame.column->insertWidget(1, m_frame.ended, 1, Qt::AlignCenter);
    }
    if (!loading)
        dropLater(m_frame.spinner);
    else if (!m_frame.spinner) {
        auto *spinner = new design::ProgressIndicator(design::metrics::pageSpinnerSize, page);
        spinner->setObjectName(QStringLiteral("settings-loading"));
        spinner->setAccessibleName(QStringLiteral("Loading"));
        m_frame.spinner = spinner;
        m_frame.column->insertWidget(1, spinner, 1, Qt::AlignCenter);
    }
    m_frame.scroll->setVisible(!ended && !loading);

    // What had the focus survives the drawing; a control disabled while a change runs takes the
    // focus back when it is enabled again.
    QWidget *focused = QApplication::focusWidget();
    // Focus is carried over by object name, since the widget itself may be made again. A name left
    // waiting by an earlier drawing comes before the widget focused now. A focused widget without
    // a name yields an empty key, and nothing is restored.
    const QString focusKey =
        !m_pendingFocus.isEmpty() ? m_pendingFocus
        : focused && page->isAncestorOf(focused) ? focused->objectName()
                                                 : QString();
    m_pendingFocus.clear();
    // False means that parts remain to be made; the next turn's render() carries on with them.
    const bool finished = drawBody(section);
    if (!finished)
        scheduleRender();
    if (focusKey.isEmpty())
        return;
    QWidget *again = nullptr;
    // isVisibleTo(page) asks about visibility within the frame, so it also works while the window
    // itself is hidden. If several visible widgets share the name, the last one is taken.
    for (QWidget *candidate : page->findChildren<QWidget *>(focusKey))
        if (candidate->isVisibleTo(page))
            again = candidate;
    if (again && again->isEnabled()) {
        if (QApplication::focusWidget() != again)
            again->setFocus();
    } else if (again || !finished) {
        // Waits for the next drawing if the control is disabled or may not be made yet. For
        // example, a button disabled during a save is found but not enabled, so its name is kept
        // until a later drawing finds it enabled. If the drawing is finished and no such control
        // exists, the name is forgotten.
        m_pendingFocus = focusKey;
    }
}

bool AccountSettingsPage::drawBody(const OwnSection &section)
{
    AccountSettingsPageState &state = *m_state;
    // While the section loads the body waits, hidden, as it was: the load's result then makes
    // again only what it changed. Once the session has ended the body holds nothing.
    const bool ended = !state.current();
    // True tells drawFrame() that nothing is left over, so it queues no further turn while the
    // load runs.
    if (!ended && state.loading())
        return true;
    return m_frame.parts->draw(state.busy(), [&](PageParts &parts) {
        if (ended)
            return;
        // The message doubles as the part's state text, so a different error makes a new notice.
        // It is added before the section's parts and so stands above them.
        if (const std::optional<QString> &error = state.error())
            parts.add(QStringLiteral("notice"), *error, [&](QVBoxLayout *column, QWidget *part) {
                column->addWidget(settings_views::notice(*error, true, part));
            });
        section.body(*this, parts);
    });
}

void AccountSettingsPage::alertsBody(AccountSettingsPage &page, PageParts &parts)
{
    AccountSettingsPageState &state = *page.state();
    const QString user = state.inputs().username;
    const QPointer<AccountSettingsPageState> self(&state);
    // The view keeps its state for one user; another user starts a fresh one.
    parts.add(
        QStringLiteral("alerts"), user,
        [&](QVBoxLayout *column, QWidget *part) {
            // The view is a child of the part it sits in, so it goes when the frame does, and the
            // guarded pointer then reads null. That case and a change of user both lead to a new
            // view; otherwise the existing one moves into the new part with what it holds.
            if (!page.m_alerts || page.m_alertsUser != user) {
                delete page.m_alerts.data();
                page.m_alerts = new AlertSettingsView(part);
                page.m_alerts->setObjectName(QStringLiteral("alerts-") + user);
                page.m_alertsUser = user;
            }
            page.m_alerts->setParent(part);
            column->addWidget(page.m_alerts);
            // Needed after setParent(), which hides a widget even when the new parent is visible.
            page.m_alerts->show();
        },
        [&](QWidget *) {
            AlertSettingsView *view = page.m_alerts;
            if (!view)
                return;
            view->show();
            AlertSettingsViewInputs inputs;
            // The view may call this long after the drawing, so it copies the guarded pointer
            // instead of referring to the local one; loadAlerts() handles a state that is gone by
            // then.
            inputs.load = [self] { return loadAlerts(self); };
            inputs.onOpenProfile = state.inputs().onOpenProfile;
            inputs.reloadToken = state.alertsReload();
            view->setInputs(std::move(inputs));
        });
}

} // namespace orvo
