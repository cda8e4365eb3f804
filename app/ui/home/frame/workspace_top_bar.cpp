/*
 * Lays out a page's heading bar, in one row when wide and with the trailing content on a second
 * row when narrow. The setters store their widgets or inputs, and updateTexts and placeTrailing
 * work out visibility and position afresh from those members. The launcher is pulled rather than
 * pushed: on show, the bar walks up its parents through maybeOf and lets the factory found there
 * build a widget. WorkspaceTopBarActions is a separate row of buttons that calls back through its
 * own inputs and can be handed to setActions.
 */
#include "ui/home/frame/workspace_top_bar.h"

#include "core/text.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/frame/elided_label.h"
#include "ui/home/frame/frame_metrics.h"
#include "ui/home/frame/frame_paint.h"

#include <algorithm>

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace orvo {
namespace {

namespace m = design::metrics::frame;

QWidget *topBarGap(int height, QWidget *parent)
{
    auto *spacer = new QWidget(parent);
    spacer->setFixedHeight(height);
    return spacer;
}

// The button shows just an icon, so the tooltip doubles as its accessible name. Where the tooltip
// is passed empty, setInputs supplies both texts later.
QToolButton *topBarActionButton(const char *key, QStringView icon, const QString &tooltip,
                                QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(key));
    button->setIcon(design::icon(icon, design::color(design::Role::muted), m::actionIconSize));
    button->setIconSize(QSize(m::actionIconSize, m::actionIconSize));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    design::setVariant(button, design::Variant::iconButton);
    return button;
}

} // namespace

// --- WorkspaceTopBar ------------------------------------------------------------------------

WorkspaceTopBar::WorkspaceTopBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("workspace-topbar"));
    setMinimumHeight(m::topBarMinHeight);
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(m::topBarInset, 0, m::topBarInset, 0);
    m_grid->setHorizontalSpacing(m::topBarLeadingGap);
    m_grid->setVerticalSpacing(m::topBarNarrowGap);

    auto *leadingHolder = new QWidget(this);
    m_leadingBox = new QHBoxLayout(leadingHolder);
    m_leadingBox->setContentsMargins(0, 0, 0, 0);
    leadingHolder->hide();
    m_grid->addWidget(leadingHolder, 0, 0, Qt::AlignVCenter);

    auto *texts = new QWidget(this);
    m_texts = new QVBoxLayout(texts);
    m_texts->setContentsMargins(0, 0, 0, 0);
    m_texts->setSpacing(0);
    m_title = new ElidedLabel(texts);
    m_title->setObjectName(QStringLiteral("workspace-topbar-title"));
    design::applyTextStyle(m_title, design::TextRole::topBarTitle);
    m_texts->addWidget(m_title);
    m_presenceGap = topBarGap(m::topBarPresenceGap, texts);
    m_presenceGap->hide();
    m_texts->addWidget(m_presenceGap);
    m_subtitleGap = topBarGap(m::topBarSubtitleGap, texts);
    m_subtitleGap->hide();
    m_texts->addWidget(m_subtitleGap);
    m_subtitle = new ElidedLabel(texts);
    m_subtitle->setObjectName(QStringLiteral("workspace-topbar-subtitle"));
    design::applyTextStyle(m_subtitle, design::TextRole::topBarSubtitle);
    m_subtitle->hide();
    m_texts->addWidget(m_subtitle);
    m_grid->addWidget(texts, 0, 1, Qt::AlignVCenter);
    m_grid->setColumnStretch(1, 1);

    m_trailing = new QWidget(this);
    m_trailing->setObjectName(QStringLiteral("workspace-topbar-trailing"));
    m_trailingRow = new QHBoxLayout(m_trailing);
    m_trailingRow->setContentsMargins(0, 0, 0, 0);
    m_trailingRow->setSpacing(m::topBarTrailingGap);
    m_trailing->hide();
    placeTrailing();
}

// The limit grows with the text: at scale 1.25 it is 450, so a bar 400 wide is narrow, while at
// scale 1 it is not. A width equal to the limit counts as wide.
bool WorkspaceTopBar::isNarrow(double width, bool hasTrailing, double textScale)
{
    return hasTrailing && width < m::topBarNarrowWidth * textScale;
}

void WorkspaceTopBar::setInputs(WorkspaceTopBarInputs inputs)
{
    m_inputs = std::move(inputs);
    updateTexts();
    // A new textScale moves the narrow limit, so the arrangement is checked again even at an
    // unchanged width.
    placeTrailing();
}

// Runs for new inputs and for a new presence label, because the gap above the subtitle depends on
// both. A subtitle of nothing but spaces trims to empty and takes its gap away with it.
void WorkspaceTopBar::updateTexts()
{
    m_title->setText(m_inputs.title);
    const QString subtitle = text::trimmed(m_inputs.subtitle.value_or(QString()));
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
    m_presenceGap->setVisible(m_presence != nullptr);
    m_subtitleGap->setFixedHeight(m_presence ? m::topBarPresenceGap : m::topBarSubtitleGap);
    m_subtitleGap->setVisible(!subtitle.isEmpty());
}

// Passing the widget already held returns early; otherwise it would be deleted while still in use.
// deleteLater postpones the deletion to the event loop, so a view can be replaced from one of its
// own signal handlers.
void WorkspaceTopBar::replace(QWidget *&slot, QWidget *widget)
{
    if (slot == widget)
        return;
    if (slot)
        slot->deleteLater();
    slot = widget;
}

void WorkspaceTopBar::setLeading(QWidget *leading)
{
    replace(m_leading, leading);
    QWidget *holder = m_leadingBox->parentWidget();
    if (m_leading)
        m_leadingBox->addWidget(m_leading);
    holder->setVisible(m_leading != nullptr);
}

void WorkspaceTopBar::setPresenceLabel(QWidget *presence)
{
    replace(m_presence, presence);
    // The column order is title, presence gap, presence, subtitle gap, subtitle; inserting right
    // after the presence gap keeps it.
    if (m_presence)
        m_texts->insertWidget(m_texts->indexOf(m_presenceGap) + 1, m_presence);
    updateTexts();
}

void WorkspaceTopBar::setActions(QWidget *actions)
{
    replace(m_actions, actions);
    // Index 0 keeps the actions ahead of the launcher, whichever of them arrived first.
    if (m_actions)
        m_trailingRow->insertWidget(0, m_actions);
    placeTrailing();
}

void WorkspaceTopBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The launcher comes from the accessory above, known once the bar is placed in the page.
    refreshLauncher();
}

// Compares what the accessory offers with what the bar holds, so repeated shows don't build a
// second launcher. A launcher already built stays, even if its factory has since been exchanged
// for another.
void WorkspaceTopBar::refreshLauncher()
{
    const WorkspaceTopBarAccessory::LauncherFactory launcher =
        WorkspaceTopBarAccessory::maybeOf(this);
    if (launcher && !m_launcher) {
        m_launcher = launcher(m_trailing);
        m_trailingRow->addWidget(m_launcher);
    } else if (!launcher && m_launcher) {
        m_launcher->deleteLater();
        m_launcher = nullptr;
    }
    placeTrailing();
}

void WorkspaceTopBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeTrailing();
}

// Visibility is set on each call, but the grid is touched only when the arrangement flips, which
// spares a rebuild on every resize. m_placed forces the first placement: m_narrow starts false, so
// a first wide result would otherwise look unchanged and m_trailing would not enter the grid.
void WorkspaceTopBar::placeTrailing()
{
    const bool hasTrailing = m_actions || m_launcher;
    const bool narrow = isNarrow(width(), hasTrailing, m_inputs.textScale);
    m_trailing->setVisible(hasTrailing);
    if (m_placed && narrow == m_narrow)
        return;
    m_placed = true;
    m_narrow = narrow;
    m_grid->removeWidget(m_trailing);
    if (narrow) {
        m_grid->addWidget(m_trailing, 1, 0, 1, 2, Qt::AlignRight | Qt::AlignVCenter);
        m_grid->setContentsMargins(m::topBarInset, m::topBarNarrowInset, m::topBarInset,
                                   m::topBarNarrowInset);
    } else {
        m_grid->addWidget(m_trailing, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
        m_grid->setContentsMargins(m::topBarInset, 0, m::topBarInset, 0);
    }
}

QSize WorkspaceTopBar::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    if (m_narrow || !m_trailing->isVisibleTo(this))
        return hint;
    // The one-row hint adds up both parts, so taking off the trailing width and one gap leaves the
    // text row, and the wider of the two lines wins. Say the hint is 300, the trailing content
    // 120, the gap 12 and the insets 32: 168 against 152 gives 168. The test above uses
    // isVisibleTo because isVisible stays false until the window itself is shown.
    const int trailing = m_trailing->minimumSizeHint().width();
    const int insets = 2 * m::topBarInset;
    const int textRow = hint.width() - trailing - m_grid->horizontalSpacing();
    hint.setWidth(std::max(textRow, trailing + insets));
    return hint;
}

void WorkspaceTopBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    frame_paint::paintBottomDivider(painter, rect(), design::color(design::Role::outline));
}

// --- WorkspaceTopBarAccessory ---------------------------------------------------------------

WorkspaceTopBarAccessory::WorkspaceTopBarAccessory(QWidget *child, QWidget *parent)
    : QWidget(parent), m_child(child)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

// Emits when a launcher appears or vanishes, not when one factory follows another, which matches
// refreshLauncher keeping a launcher it has built. The comparison has to precede the move, and the
// signal comes last so a slot reads the new factory.
void WorkspaceTopBarAccessory::setLauncher(LauncherFactory launcher)
{
    const bool changed = bool(launcher) != bool(m_launcher);
    m_launcher = std::move(launcher);
    if (changed)
        emit launcherChanged();
}

void WorkspaceTopBarAccessory::replaceChild(QWidget *child)
{
    if (child == m_child)
        return;
    layout()->removeWidget(m_child);
    m_child->deleteLater();
    m_child = child;
    layout()->addWidget(child);
}

// Starts at the parent, so an accessory passed in doesn't find itself. The nearest accessory
// decides even when its factory is empty; one farther out is not consulted.
WorkspaceTopBarAccessory::LauncherFactory WorkspaceTopBarAccessory::maybeOf(const QWidget *widget)
{
    for (const QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (const auto *accessory = qobject_cast<const WorkspaceTopBarAccessory *>(w))
            return accessory->launcher();
    }
    return {};
}

// --- WorkspaceTopBarActions ---------------------------------------------------------------

WorkspaceTopBarActions::WorkspaceTopBarActions(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("workspace-topbar-actions"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_call = topBarActionButton("workspace-action-call", u"call", QString(), this);
    connect(m_call, &QToolButton::clicked, this, [this] {
        if (m_inputs.onVoiceCall)
            m_inputs.onVoiceCall();
    });
    row->addWidget(m_call);
    m_computer = topBarActionButton("workspace-action-computer", u"desktop_windows",
                                    QStringLiteral("Computer"), this);
    connect(m_computer, &QToolButton::clicked, this, [this] {
        if (m_inputs.onComputer)
            m_inputs.onComputer();
    });
    row->addWidget(m_computer);
    // The dot is a child of the button outside any layout, so setInputs positions it by hand.
    // Being transparent for mouse events lets clicks on it reach the button.
    m_readyDot = new QWidget(m_computer);
    m_readyDot->setObjectName(QStringLiteral("workspace-action-computer-ready"));
    m_readyDot->setFixedSize(m::computerReadyDot, m::computerReadyDot);
    m_readyDot->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_readyDot->setStyleSheet(QStringLiteral("background-color: %1; border-radius: %2px;")
                                  .arg(design::cssColor(design::Role::desktopReady))
                                  .arg(m::computerReadyDot / 2));
    m_readyDot->hide();
    m_info = topBarActionButton("workspace-action-info", u"info", QString(), this);
    connect(m_info, &QToolButton::clicked, this, [this] {
        if (m_inputs.onInfo)
            m_inputs.onInfo();
    });
    row->addWidget(m_info);
}

bool WorkspaceTopBarActions::computerReady(const std::optional<RemoteComputer> &computer)
{
    return computer && computer->desktopAvailable();
}

void WorkspaceTopBarActions::setInputs(WorkspaceTopBarActionsInputs inputs)
{
    m_inputs = std::move(inputs);
    m_call->setVisible(bool(m_inputs.onVoiceCall));
    m_call->setToolTip(m_inputs.voiceCallLabel);
    m_call->setAccessibleName(m_inputs.voiceCallLabel);
    m_info->setToolTip(m_inputs.infoLabel);
    m_info->setAccessibleName(m_inputs.infoLabel);
    // On the lower right corner of the icon.
    const int size = design::metrics::minTapSize;
    // With the icon centred in a square of the tap size, its far edge lies at (size + icon) / 2.
    // Say 48 and 24: the edge is at 36, and a dot of 8 starts at 28 in both directions.
    const int iconEnd = (size + m::actionIconSize) / 2;
    m_readyDot->move(iconEnd - m::computerReadyDot, iconEnd - m::computerReadyDot);
    m_readyDot->setVisible(computerReady(m_inputs.computer));
}

} // namespace orvo
