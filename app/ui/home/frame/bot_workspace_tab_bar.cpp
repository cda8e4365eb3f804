/*
 * Draws the tab row of a bot's workspace and reports clicks on it. A click calls the onSelect from
 * the latest inputs and changes nothing by itself; the selected tab moves when setInputs is called
 * with a new tab value, so the owner has to answer a click with fresh inputs. setInputs matches
 * buttons to tabs by position, which ties the button list to the order of the tab array.
 */
#include "ui/home/frame/bot_workspace_tab_bar.h"

#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/frame/frame_metrics.h"
#include "ui/home/frame/frame_paint.h"

#include <QBoxLayout>
#include <QPainter>

namespace orvo {
namespace {

namespace m = design::metrics::frame;

// The order here is the order on screen, and m_buttons is filled in the same order, so index i
// means the same tab in both.
constexpr BotWorkspaceTab kTabBarTabs[] = {BotWorkspaceTab::chat, BotWorkspaceTab::files,
                                           BotWorkspaceTab::email, BotWorkspaceTab::calls,
                                           BotWorkspaceTab::texts};

QFont tabBarFont(bool selected)
{
    design::TextStyle style = design::textStyle(design::TextRole::tabLabel);
    style.weight = selected ? 600 : 400;
    return design::font(style);
}

} // namespace

WorkspaceTabButton::WorkspaceTabButton(const QString &label, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(label);
    setCheckable(true);
    setToolTip(label);
    setAccessibleName(label + QStringLiteral(" tab"));
    setFixedHeight(m::tabBarHeight);
    setCursor(Qt::PointingHandCursor);
}

void WorkspaceTabButton::setSelected(bool selected)
{
    // Every build of the frame says so again; only a change is painted.
    if (selected == isChecked())
        return;
    // setChecked does not go through nextCheckState, whose override is empty, so it moves the mark
    // where a click cannot.
    setChecked(selected);
    update();
}

QSize WorkspaceTabButton::sizeHint() const
{
    // Measured in the heavier selected font whatever the state, so a tab keeps its width when
    // selected and its neighbours do not shift. A label 30 pixels wide gives 30 + 2 * 14 = 58.
    const QFontMetrics metrics(tabBarFont(true));
    return {metrics.horizontalAdvance(text()) + 2 * m::tabPadding, m::tabBarHeight};
}

void WorkspaceTabButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const bool isSelected = isChecked();
    painter.setFont(tabBarFont(isSelected));
    painter.setPen(design::color(isSelected ? design::Role::text : design::Role::muted));
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (isSelected)
        painter.fillRect(QRect(0, height() - m::tabLine, width(), m::tabLine),
                         design::color(design::Role::accent));
}

BotWorkspaceTabBar::BotWorkspaceTabBar(QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("bot-workspace-tab-bar"));
    setFixedHeight(m::tabBarHeight + design::metrics::dividerThickness);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    // The first button already pads its label by 14, so a margin of 20 - 14 = 6 starts the label
    // 20 pixels in. The bottom margin keeps the 44-pixel buttons clear of the divider's strip.
    layout->setContentsMargins(m::topBarInset - m::tabPadding, 0, 0,
                               design::metrics::dividerThickness);
    layout->setSpacing(0);
    for (const BotWorkspaceTab tab : kTabBarTabs) {
        auto *button = new WorkspaceTabButton(label(tab), row);
        button->setObjectName(QStringLiteral("workspace-tab-") + name(tab));
        // The callback is looked up at click time, so later inputs take effect without
        // reconnecting.
        connect(button, &QAbstractButton::clicked, this, [this, tab] {
            if (m_inputs.onSelect)
                m_inputs.onSelect(tab);
        });
        layout->addWidget(button);
        m_buttons.append(button);
    }
    layout->addStretch(1);
    setWidget(row);
    viewport()->setAutoFillBackground(false);
}

QString BotWorkspaceTabBar::label(BotWorkspaceTab tab)
{
    switch (tab) {
    case BotWorkspaceTab::chat:
        return QStringLiteral("Chat");
    case BotWorkspaceTab::files:
        return QStringLiteral("Files");
    case BotWorkspaceTab::email:
        return QStringLiteral("Email");
    case BotWorkspaceTab::calls:
        return QStringLiteral("Calls");
    case BotWorkspaceTab::texts:
        return QStringLiteral("Texts");
    }
    return {};
}

QString BotWorkspaceTabBar::name(BotWorkspaceTab tab)
{
    switch (tab) {
    case BotWorkspaceTab::chat:
        return QStringLiteral("chat");
    case BotWorkspaceTab::files:
        return QStringLiteral("files");
    case BotWorkspaceTab::email:
        return QStringLiteral("email");
    case BotWorkspaceTab::calls:
        return QStringLiteral("calls");
    case BotWorkspaceTab::texts:
        return QStringLiteral("texts");
    }
    return {};
}

void BotWorkspaceTabBar::setInputs(BotWorkspaceTabBarInputs inputs)
{
    m_inputs = std::move(inputs);
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setSelected(kTabBarTabs[i] == m_inputs.tab);
}

void BotWorkspaceTabBar::paintEvent(QPaintEvent *event)
{
    QScrollArea::paintEvent(event);
    // A scroll area's paint events belong to its viewport, so the painter has to open there and
    // not on this widget.
    QPainter painter(viewport());
    frame_paint::paintBottomDivider(painter, viewport()->rect(),
                                    design::color(design::Role::outline));
}

} // namespace orvo
