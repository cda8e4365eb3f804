#include "ui/account_settings/account_settings_page.h"

#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/control_plane/owner_alerts/owner_alerts.h"
#include "ui/account_settings/account_settings_bodies.h"
#include "ui/account_settings/account_settings_sidebar.h"
#include "ui/account_settings/alert_settings_view.h"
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

void providersBody(AccountSettingsPage &page, QVBoxLayout *column, QWidget *parent)
{
    account_settings_bodies::providers(*page.state(), page.kept(), column, parent);
}

void voiceBody(AccountSettingsPage &page, QVBoxLayout *column, QWidget *parent)
{
    account_settings_bodies::voice(*page.state(), column, parent);
}

void knowledgeBody(AccountSettingsPage &page, QVBoxLayout *column, QWidget *parent)
{
    account_settings_bodies::knowledge(*page.state(), column, parent);
}

void storageBody(AccountSettingsPage &page, QVBoxLayout *column, QWidget *parent)
{
    account_settings_bodies::storage(*page.state(), column, parent);
}

QCoro::Task<std::optional<OwnerAlertSettings>> alertsOn(ControlPlaneGateway &gateway)
{
    QCoro::Task<std::optional<OwnerAlertSettings>> reading = gateway.ownerAlerts().alertSettings();
    co_return co_await std::move(reading);
}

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

namespace account_settings_bodies {

void KeptWidgets::rescueFrom(QWidget *view)
{
    for (const QPointer<QWidget> &kept : std::as_const(m_widgets)) {
        if (kept && view->isAncestorOf(kept)) {
            kept->hide();
            kept->setParent(m_home);
        }
    }
}

} // namespace account_settings_bodies

// The page's own sections in the sidebar's order of their kind. A new section is one more row
// here and its body; the frame (header, refresh, notice, progress and session sentence) is
// shared.
const AccountSettingsPage::OwnSection *AccountSettingsPage::ownSection(AccountSettingsSection s)
{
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
    return nullptr;
}

AccountSettingsPage::AccountSettingsPage(QWidget *parent)
    : QWidget(parent), m_state(new AccountSettingsPageState(this)), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("account-settings-page"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_state->setView(this);
    // Many changes come in one turn of the event loop; the page is drawn once for them.
    connect(m_state, &AccountSettingsPageState::changed, this, [this] {
        if (m_renderQueued)
            return;
        m_renderQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_renderQueued = false;
            render();
        });
    });
}

AccountSettingsPage::~AccountSettingsPage()
{
    // The state (a child) goes first, while its view pointer still says the page is gone.
    m_state->setView(nullptr);
    delete m_state;
}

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
    const bool narrow = width() < kNarrowWidth;
    if (narrow != m_narrow) {
        m_narrow = narrow;
        render();
    }
}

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
    kept = build ? build(this)
                 : buildCalmPlaceholderPage(QStringLiteral("settings-page-") +
                                                accountSettingsSectionName(section),
                                            accountSettingsSectionTitle(section), this);
    return kept;
}

void AccountSettingsPage::showView(QWidget *view)
{
    if (m_shown == view)
        return;
    if (m_shown) {
        m_kept.rescueFrom(m_shown);
        m_layout->removeWidget(m_shown);
        const bool hosted = std::any_of(m_hosted.cbegin(), m_hosted.cend(),
                                        [&](const QPointer<QWidget> &p) { return p == m_shown; });
        m_shown->hide();
        if (!hosted)
            m_shown->deleteLater();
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
    // What had the focus and how far the body was scrolled survive the new drawing.
    // A control disabled while a change runs takes the focus back when it is enabled again.
    QWidget *focused = QApplication::focusWidget();
    const QString focusKey = focused && isAncestorOf(focused) && !focused->objectName().isEmpty()
                                 ? focused->objectName()
                                 : m_pendingFocus;
    m_pendingFocus.clear();
    const int scrolled = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;
    showView(ownPage(*own));
    if (!focusKey.isEmpty()) {
        auto *again = m_shown->findChild<QWidget *>(focusKey);
        if (again && again->isEnabled())
            again->setFocus();
        else if (again)
            m_pendingFocus = focusKey;
    }
    if (m_scroll && scrolled > 0) {
        const QPointer<QScrollArea> scroll = m_scroll;
        QTimer::singleShot(0, this, [scroll, scrolled] {
            if (scroll)
                scroll->verticalScrollBar()->setValue(scrolled);
        });
    }
}

QWidget *AccountSettingsPage::ownPage(const OwnSection &section)
{
    AccountSettingsPageState &state = *m_state;
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("settings-section-page-") +
                        accountSettingsSectionName(section.section));
    auto *column = new QVBoxLayout(page);
    const int margin = m_narrow ? kSettingsNarrowMargin : kSettingsWideMargin;
    column->setContentsMargins(margin, 24, margin, 0);
    column->setSpacing(0);

    auto *refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("settings-refresh"));
    const QString tooltip = QString::fromUtf8(section.refreshTooltip);
    refresh->setToolTip(tooltip);
    refresh->setAccessibleName(tooltip);
    refresh->setIcon(design::icon(u"refresh", design::color(design::Role::muted),
                                  design::metrics::iconSize));
    design::setVariant(refresh, design::Variant::iconButton);
    refresh->setEnabled(!state.loading() && !state.busy());
    const QPointer<AccountSettingsPageState> self(m_state);
    connect(refresh, &QToolButton::clicked, page, [self] {
        if (self)
            home_tasks::detach(self->loadCurrent(true), "refreshing a settings section");
    });
    column->addWidget(new CalmHeader(QString::fromUtf8(section.title),
                                     QString::fromUtf8(section.subtitle), refresh, page));

    m_scroll = nullptr;
    if (!state.current()) {
        column->addWidget(design::textLabel(settings_views::kSessionEnded,
                                            design::TextRole::bodyMedium, page,
                                            "settings-session-ended"),
                          1, Qt::AlignCenter);
        return page;
    }
    if (state.loading()) {
        auto *spinner = new design::ProgressIndicator(design::metrics::pageSpinnerSize, page);
        spinner->setObjectName(QStringLiteral("settings-loading"));
        spinner->setAccessibleName(QStringLiteral("Loading"));
        column->addWidget(spinner, 1, Qt::AlignCenter);
        if (section.section == AccountSettingsSection::alerts && m_alerts)
            m_alerts->hide();
        return page;
    }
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
    centre->addWidget(body, 1);
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(14);
    if (state.error())
        bodyColumn->addWidget(settings_views::notice(*state.error(), true, body));
    section.body(*this, bodyColumn, body);
    bodyColumn->addStretch(1);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);
    m_scroll = scroll;
    return page;
}

void AccountSettingsPage::alertsBody(AccountSettingsPage &page, QVBoxLayout *column,
                                     QWidget *parent)
{
    AccountSettingsPageState &state = *page.state();
    const QString user = state.inputs().username;
    // The view keeps its state for one user; another user starts a fresh one.
    if (!page.m_alerts || page.m_alertsUser != user) {
        delete page.m_alerts.data();
        page.m_alerts = new AlertSettingsView(&page);
        page.m_alerts->setObjectName(QStringLiteral("alerts-") + user);
        page.m_alertsUser = user;
    }
    AlertSettingsView *view = page.m_alerts;
    view->setParent(parent);
    column->addWidget(view);
    view->show();
    const QPointer<AccountSettingsPageState> self(&state);
    AlertSettingsViewInputs inputs;
    inputs.load = [self] { return loadAlerts(self); };
    inputs.onOpenProfile = state.inputs().onOpenProfile;
    inputs.reloadToken = state.alertsReload();
    view->setInputs(std::move(inputs));
}

} // namespace orvo
