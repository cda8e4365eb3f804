/*
 * Builds the home window's widgets once and then keeps them in step with a single HomeFrameInputs
 * value. The constructor lays out the rail, sidebar, headers, banners and page stacks and ends
 * with a first setInputs, which stores the inputs and runs the layout and update steps against
 * them. A resize repeats just the column layout and the call card placement from the stored
 * inputs. Section and tab enum values double as stack indexes, so the order in which pages are
 * added has to match the enums. Feature pages arrive separately through the set...Page methods and
 * setSidebar, which swap a placeholder for the real widget.
 */
#include "ui/home/frame/home_frame.h"

#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/frame/calm_views.h"
#include "ui/home/frame/frame_metrics.h"
#include "ui/home/frame/sidebar_resize_handle.h"
#include "ui/home/frame/workspace_top_bar.h"
#include "ui/widgets/hidden_widget_preparation.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>

namespace orvo {
namespace {

namespace m = design::metrics::frame;

// Must equal the number of OrvoSection values and the length of m_accessories, because loops cast
// 0 to 8 straight into sections and array slots.
constexpr int kFrameSectionCount = 9;

// Listed in enum order: these are appended after the chat page at index 0, and the tab's enum
// value is later used as its index in m_tabs. Reordering them would show the wrong page for a tab.
constexpr BotWorkspaceTab kFramePlaceholderTabs[] = {
    BotWorkspaceTab::files, BotWorkspaceTab::email, BotWorkspaceTab::calls, BotWorkspaceTab::texts};

QString frameSectionTitle(OrvoSection section)
{
    switch (section) {
    case OrvoSection::bots:
        return QStringLiteral("Bots");
    case OrvoSection::files:
        return QStringLiteral("Files");
    case OrvoSection::contacts:
        return QStringLiteral("Contacts");
    case OrvoSection::calendar:
        return QStringLiteral("Calendar");
    case OrvoSection::scheduledTasks:
        return QStringLiteral("Scheduled tasks");
    case OrvoSection::activity:
        return QStringLiteral("Activity");
    case OrvoSection::account:
        return QStringLiteral("Account profile");
    case OrvoSection::settings:
        return QStringLiteral("Settings");
    case OrvoSection::home:
        return QStringLiteral("Home");
    }
    // Reached only by a value outside the enum. Having no default case lets the compiler warn when
    // a new section lacks a title.
    return {};
}

// The sections whose pages draw their own top bars and take the launcher from the accessory.
bool framePageHasOwnTopBar(OrvoSection section)
{
    return section == OrvoSection::files || section == OrvoSection::contacts ||
           section == OrvoSection::calendar || section == OrvoSection::scheduledTasks ||
           section == OrvoSection::activity;
}

QWidget *frameEmptyBotsView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("bots-empty"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new WorkspaceTopBar(view);
    bar->setInputs({QStringLiteral("Bots")});
    column->addWidget(bar);
    auto *text = new QLabel(QStringLiteral("Choose a bot to get started."), view);
    text->setObjectName(QStringLiteral("bots-empty-text"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    design::applyTextStyle(text, design::TextRole::bodySmall);
    // The stretch gives the label all the height below the bar, so its centred alignment centres
    // the text in that space.
    column->addWidget(text, 1);
    return view;
}

// Stands in until setSidebar gets a real sidebar. The title is fixed when the widget is built, so
// setInputs makes a new one when the section changes.
QWidget *frameSidebarPlaceholder(OrvoSection section, QWidget *parent)
{
    auto *sidebar = new QWidget(parent);
    sidebar->setObjectName(QStringLiteral("context-sidebar"));
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(
        new OrvoSidebarSectionHeader(frameSectionTitle(section).toUpper(), nullptr, sidebar));
    column->addStretch(1);
    return sidebar;
}

} // namespace

HomeFrame::HomeFrame(BotPresenceSnapshot *presence, QWidget *parent)
    : QWidget(parent), m_presence(presence)
{
    setObjectName(QStringLiteral("home-frame"));
    auto *columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    m_rail = new OrvoPrimaryRail(this);
    columns->addWidget(m_rail);
    m_sidebarHolder = new QWidget(this);
    m_sidebarHolder->setObjectName(QStringLiteral("context-sidebar-slot"));
    m_sidebarLayout = new QVBoxLayout(m_sidebarHolder);
    m_sidebarLayout->setContentsMargins(0, 0, 0, 0);
    m_sidebar = frameSidebarPlaceholder(m_inputs.section, m_sidebarHolder);
    m_sidebarLayout->addWidget(m_sidebar);
    columns->addWidget(m_sidebarHolder);
    m_handle = new SidebarResizeHandle(this);
    columns->addWidget(m_handle);

    m_right = new QWidget(this);
    m_right->setObjectName(QStringLiteral("home-right-column"));
    auto *right = new QVBoxLayout(m_right);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    m_botHeader = new BotWorkspaceHeader(m_presence, m_right);
    right->addWidget(m_botHeader);
    m_topBar = new WorkspaceTopBar(m_right);
    m_topBar->setObjectName(QStringLiteral("workspace-topbar"));
    m_topBar->setInputs({QStringLiteral("Orvo")});
    right->addWidget(m_topBar);
    m_storageBanner = new StorageBanner(m_right);
    right->addWidget(m_storageBanner);
    m_updateBanner = new ClientUpdateReadyBanner(m_right);
    right->addWidget(m_updateBanner);
    m_pages = new QStackedWidget(m_right);
    m_pages->setObjectName(QStringLiteral("home-pages"));
    // The stretch hands the pages whatever height the visible header and banners leave over.
    right->addWidget(m_pages, 1);
    columns->addWidget(m_right, 1);

    // The bots section: the empty view, or the workspace with its tabs.
    m_botsPage = new QStackedWidget(m_pages);
    m_botsPage->setObjectName(QStringLiteral("section-page-bots"));
    // Index 0 of m_botsPage is the empty view and the workspace added below is index 1;
    // updateBotsPage picks between them by these numbers.
    m_botsPage->addWidget(frameEmptyBotsView(m_botsPage));
    auto *workspace = new QWidget(m_botsPage);
    workspace->setObjectName(QStringLiteral("bot-workspace"));
    auto *workspaceColumn = new QVBoxLayout(workspace);
    workspaceColumn->setContentsMargins(0, 0, 0, 0);
    workspaceColumn->setSpacing(0);
    m_tabBar = new BotWorkspaceTabBar(workspace);
    workspaceColumn->addWidget(m_tabBar);
    m_tabs = new QStackedWidget(workspace);
    m_tabs->setObjectName(QStringLiteral("bot-workspace-tabs"));
    // The chat has to be the first page, since setChatPage and the group conversation case both
    // address it as index 0.
    m_tabs->addWidget(buildCalmPlaceholderPage(
        QStringLiteral("bot-tab-chat"), BotWorkspaceTabBar::label(BotWorkspaceTab::chat), m_tabs));
    for (const BotWorkspaceTab tab : kFramePlaceholderTabs)
        m_tabs->addWidget(
            buildCalmPlaceholderPage(QStringLiteral("bot-tab-") + BotWorkspaceTabBar::name(tab),
                                     BotWorkspaceTabBar::label(tab), m_tabs));
    workspaceColumn->addWidget(m_tabs, 1);
    m_botsPage->addWidget(workspace);

    // Adding the pages in enum order makes a section's number its index in m_pages. The bots
    // section puts in the stack built above instead of a placeholder.
    for (int i = 0; i < kFrameSectionCount; ++i) {
        const auto section = static_cast<OrvoSection>(i);
        QWidget *page = section == OrvoSection::bots
                            ? static_cast<QWidget *>(m_botsPage)
                            : buildCalmPlaceholderPage(QStringLiteral("section-page-") +
                                                           OrvoPrimaryRail::sectionName(section),
                                                       frameSectionTitle(section), m_pages);
        // The accessory is what sits in the stack, so setSectionPage can change the page inside it
        // without moving any stack index.
        m_accessories[i] = new WorkspaceTopBarAccessory(page, m_pages);
        m_pages->addWidget(m_accessories[i]);
    }
    // Runs last because it touches the accessories, banners and tab widgets made above. With
    // default inputs it shows the empty bots view and hides both banners.
    setInputs({});
}

// Picks the header from three facts. A bot's workspace gets the bot header only in a direct
// conversation; a group, or no bot at all, falls through to the "Orvo" bar. The remaining sections
// get none, because their pages draw their own.
HomeFrame::Header HomeFrame::headerFor(OrvoSection section, bool hasWorkspaceBot,
                                       bool groupConversation)
{
    if (section == OrvoSection::bots && hasWorkspaceBot && !groupConversation)
        return Header::botWorkspace;
    if (section == OrvoSection::bots || section == OrvoSection::account ||
        section == OrvoSection::settings || section == OrvoSection::home)
        return Header::orvoTopBar;
    return Header::none;
}

// The tests run from the most specific owner down. With a workspace bot "b1", no owner gives
// "Start voice call", owner "b1" gives "Open call history", and owner "b2" with partner "Rex"
// gives "Open active call with Rex", or plain "Open active call" if the name is unknown.
QString HomeFrame::voiceCallLabel(const std::optional<QString> &callOwnerId,
                                  const QString &workspaceBotId,
                                  const std::optional<QString> &partnerName)
{
    if (!callOwnerId)
        return QStringLiteral("Start voice call");
    if (*callOwnerId == workspaceBotId)
        return QStringLiteral("Open call history");
    if (partnerName)
        return QStringLiteral("Open active call with ") + *partnerName;
    return QStringLiteral("Open active call");
}

int HomeFrame::callCardTop(OrvoSection section, bool groupConversation)
{
    if (section != OrvoSection::bots)
        return m::callCardTopOther;
    return groupConversation ? m::callCardTopGroup : m::callCardTopDirect;
}

void HomeFrame::setInputs(HomeFrameInputs inputs)
{
    // Compared before the move below overwrites the old section.
    const bool sectionChanged = inputs.section != m_inputs.section;
    m_inputs = std::move(inputs);
    if (sectionChanged && m_sidebarIsPlaceholder) {
        // The stand-in sidebar follows the section; a real one is given through setSidebar. It
        // carries the same key as the real one, so only this flag tells them apart.
        setSidebar(frameSidebarPlaceholder(m_inputs.section, m_sidebarHolder));
        m_sidebarIsPlaceholder = true;
    }
    // Forgetting the width gets layoutColumns past its equality test. The rail and handle must
    // receive the new inputs even when the sidebar's width stays the same.
    m_shownSidebarWidth = -1;
    layoutColumns();
    updateHeader();
    updateBanners();
    updateBotsPage();
    const int index = static_cast<int>(m_inputs.section);
    for (int i = 0; i < kFrameSectionCount; ++i) {
        const auto section = static_cast<OrvoSection>(i);
        // An empty factory clears the launcher of the sections not shown, so at most one accessory
        // holds it. Sections under the "Orvo" bar or the bot header get theirs there.
        m_accessories[i]->setLauncher(i == index && framePageHasOwnTopBar(section)
                                          ? m_inputs.launcher
                                          : WorkspaceTopBarAccessory::LauncherFactory());
    }
    m_pages->setCurrentIndex(index);
    updateCallCard();
    // The "Orvo" top bar of the bots, account, settings and home sections holds the launcher.
    if (bool(m_inputs.launcher) != m_topBarHasLauncher) {
        // The factory runs when a launcher appears, not on each rebuild. While one stays present,
        // the widget already made is kept.
        m_topBarHasLauncher = bool(m_inputs.launcher);
        m_topBar->setActions(m_topBarHasLauncher ? m_inputs.launcher(m_topBar) : nullptr);
    }
}

// Called from setInputs and on each resize. A resize that leaves the sidebar's width unchanged
// stops at the comparison and spares the rail a full update.
void HomeFrame::layoutColumns()
{
    const double shown = SidebarResizeHandle::widthForWindow(m_inputs.chosenSidebarWidth, width());
    if (shown == m_shownSidebarWidth)
        return;
    m_shownSidebarWidth = shown;
    // Works on a copy, so the stored inputs keep what the home gave. The frame's own section and
    // sidebar callback replace those in the copy.
    OrvoPrimaryRailInputs rail = m_inputs.rail;
    rail.section = m_inputs.section;
    // The button exists exactly while the sidebar has no room beside the rail.
    rail.onOpenSidebar = {};
    if (shown <= 0)
        rail.onOpenSidebar = m_inputs.onShowContextSidebar ? m_inputs.onShowContextSidebar : [] {};
    // The rail shows the button whenever the callback is non-empty, which is why an empty lambda
    // stands in when the home gave none: the button stays visible and does nothing.
    m_rail->setInputs(std::move(rail));
    m_sidebarHolder->setVisible(shown > 0);
    m_handle->setVisible(shown > 0);
    if (shown > 0)
        m_sidebarHolder->setFixedWidth(qRound(shown));
    m_handle->setInputs({shown, m_inputs.onResizeSidebarBy, m_inputs.onPersistSidebarWidth});
}

void HomeFrame::updateHeader()
{
    const Header header =
        headerFor(m_inputs.section, m_inputs.workspaceBot.has_value(), m_inputs.groupConversation);
    m_botHeader->setVisible(header == Header::botWorkspace);
    m_topBar->setVisible(header == Header::orvoTopBar);
    if (header == Header::botWorkspace) {
        BotWorkspaceHeaderInputs inputs;
        // The optional holds a bot here, because headerFor returns botWorkspace only when it was
        // told there is one.
        inputs.bot = *m_inputs.workspaceBot;
        inputs.computer = m_inputs.workspaceComputer;
        inputs.onComputer = m_inputs.onComputer;
        inputs.onVoiceCall = m_inputs.onVoiceCall;
        inputs.voiceCallLabel = m_inputs.voiceCallLabel;
        inputs.onInfo = m_inputs.onInfo;
        inputs.attentionLauncher = m_inputs.launcher;
        m_botHeader->setInputs(std::move(inputs));
    }
}

void HomeFrame::updateBanners()
{
    // A banner without inputs is hidden and keeps its last contents until new ones arrive.
    m_storageBanner->setVisible(m_inputs.storageBanner.has_value());
    if (m_inputs.storageBanner)
        m_storageBanner->setInputs(*m_inputs.storageBanner);
    m_updateBanner->setVisible(m_inputs.updateBanner.has_value());
    if (m_inputs.updateBanner)
        m_updateBanner->setInputs(*m_inputs.updateBanner);
}

void HomeFrame::updateBotsPage()
{
    const bool hasBot = m_inputs.workspaceBot.has_value();
    m_botsPage->setCurrentIndex(hasBot ? 1 : 0);
    m_tabBar->setVisible(hasBot && !m_inputs.groupConversation);
    m_tabBar->setInputs({m_inputs.botTab, m_inputs.onSelectTab});
    // A group conversation always shows its chat.
    m_tabs->setCurrentIndex(m_inputs.groupConversation ? 0 : static_cast<int>(m_inputs.botTab));
}

void HomeFrame::setChatPage(QWidget *page)
{
    replaceTabPage(0, page);
}

void HomeFrame::setSectionPage(OrvoSection section, QWidget *page)
{
    if (section == OrvoSection::bots)
        return; // the bots section is the frame's own; its chat goes through setChatPage
    m_accessories[static_cast<int>(section)]->replaceChild(page);
}

void HomeFrame::prepareSectionPage(OrvoSection section)
{
    const int index = static_cast<int>(section);
    // Starts from the page area as it is now, under the current section's header; the height is
    // corrected below. An empty area means no layout has happened yet.
    QRect area = m_pages->contentsRect();
    if (index == m_pages->currentIndex() || area.isEmpty())
        return;
    // The stack sizes only the page it shows; this one takes the size it will be shown at, under
    // the header its section shows instead of the one shown now.
    const auto headerHeight = [this](Header header) {
        QWidget *bar = header == Header::botWorkspace ? static_cast<QWidget *>(m_botHeader)
                       : header == Header::orvoTopBar ? static_cast<QWidget *>(m_topBar)
                                                      : nullptr;
        if (!bar)
            return 0;
        // A hidden bar's height may be out of date or never set, so its size hint serves as the
        // height it will get.
        return bar->isVisible() ? bar->height() : bar->sizeHint().height();
    };
    const Header shown =
        headerFor(m_inputs.section, m_inputs.workspaceBot.has_value(), m_inputs.groupConversation);
    const Header next =
        headerFor(section, m_inputs.workspaceBot.has_value(), m_inputs.groupConversation);
    // Adds back the header that goes away and takes off the one that comes. With 600 pixels of
    // pages under a 60-pixel header, a section without a header gets 660. The banners do not
    // depend on the section, so they cancel out.
    area.setHeight(area.height() + headerHeight(shown) - headerHeight(next));
    QWidget *accessory = m_accessories[index];
    accessory->setGeometry(area);
    if (!prepareHiddenWidget(accessory))
        return;
    // Painting waits for a later turn of the event loop. The accessory is also the timer's
    // context, so the call is dropped if the accessory is destroyed first.
    QTimer::singleShot(0, accessory, [accessory] { paintHiddenWidgetAhead(accessory); });
}

QWidget *HomeFrame::sectionPage(OrvoSection section) const
{
    return m_accessories[static_cast<int>(section)]->child();
}

void HomeFrame::setBotTabPage(BotWorkspaceTab tab, QWidget *page)
{
    if (tab == BotWorkspaceTab::chat)
        return; // the chat goes through setChatPage
    replaceTabPage(static_cast<int>(tab), page);
}

// Swaps one tab's page and takes ownership of the new one. The page must not be the one already
// held, as that one is deleted.
void HomeFrame::replaceTabPage(int index, QWidget *page)
{
    QWidget *old = m_tabs->widget(index);
    // Inserting and removing both shift the stack's current index. If page 2 is replaced while
    // shown, the insert moves the current index to 3, and removing the old page there makes its
    // neighbour current, so the saved 2 is put back at the end.
    const int current = m_tabs->currentIndex();
    page->setParent(m_tabs);
    m_tabs->insertWidget(index, page);
    m_tabs->removeWidget(old);
    // Deletion waits for the event loop, so the old page may itself be in the middle of handling
    // the event that led here.
    old->deleteLater();
    m_tabs->setCurrentIndex(current);
}

QWidget *HomeFrame::botTabPage(BotWorkspaceTab tab) const
{
    return m_tabs->widget(static_cast<int>(tab));
}

void HomeFrame::setSidebar(QWidget *sidebar)
{
    // Giving the same sidebar again must stop here, or the steps below would schedule the widget
    // in use for deletion.
    if (sidebar == m_sidebar)
        return;
    if (m_sidebar) {
        m_sidebarLayout->removeWidget(m_sidebar);
        m_sidebar->deleteLater();
    }
    m_sidebar = sidebar;
    m_sidebarIsPlaceholder = false;
    sidebar->setParent(m_sidebarHolder);
    m_sidebarLayout->addWidget(sidebar);
}

// Keeps one card per call bot. The card is rebuilt only when the bot's id changes, so rebuilds of
// the frame during a call leave it and its state alone. It needs both a live call bot and a card
// factory.
void HomeFrame::updateCallCard()
{
    const std::optional<QString> botId = m_inputs.liveCallBot && m_inputs.callCard
                                             ? std::optional(m_inputs.liveCallBot->id)
                                             : std::nullopt;
    if (botId != m_callCardBotId) {
        if (m_callCard)
            m_callCard->deleteLater();
        m_callCard = botId ? m_inputs.callCard(*m_inputs.liveCallBot, m_pages) : nullptr;
        m_callCardBotId = botId;
        // A child made after its parent is on screen stays hidden until it is shown explicitly.
        if (m_callCard)
            m_callCard->show();
    }
    // Placed even when the card is unchanged, because its top edge depends on the section and the
    // kind of conversation.
    placeCallCard();
}

// Over the page area's top right corner.
void HomeFrame::placeCallCard()
{
    if (!m_callCard)
        return;
    // Limits the card to the page area less an inset on both sides. With an inset of 12 and 300
    // pixels of pages, a card that wants 360 gets 276 and starts at 300 - 12 - 276 = 12. The lower
    // bound of 0 keeps the width from going negative in a very narrow area.
    const QSize size = m_callCard->sizeHint().boundedTo(
        QSize(std::max(0, m_pages->width() - 2 * m::callCardInset), m_pages->height()));
    m_callCard->setGeometry(m_pages->width() - m::callCardInset - size.width(),
                            callCardTop(m_inputs.section, m_inputs.groupConversation), size.width(),
                            size.height());
    // The card is a sibling of the pages inside m_pages, so it has to be lifted above them.
    m_callCard->raise();
}

void HomeFrame::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutColumns();
    placeCallCard();
}

void HomeFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), design::color(design::Role::background));
    // The frame paints the sidebar's background itself, behind the holder, and leaves it out while
    // the holder is hidden.
    if (m_sidebarHolder->isVisible())
        painter.fillRect(m_sidebarHolder->geometry(), design::color(design::Role::lowContainer));
}

} // namespace orvo
