/*
 * Draws the navigation rail and turns clicks on it into the callbacks its owner supplied. The
 * constructor builds the buttons once, and their click handlers look up the callback in m_inputs
 * at the moment of the click. setInputs can therefore replace the callbacks without reconnecting
 * anything; it then updates which buttons are visible or selected and passes the account data on
 * to the footer. Selection comes from the inputs alone: a click reports the section, and the
 * highlight moves when the owner sends new inputs.
 */
#include "ui/home/frame/primary_rail.h"

#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/home/frame/account_footer.h"
#include "ui/home/frame/frame_metrics.h"
#include "ui/widgets/orvo_mark.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

namespace orvo {
namespace {

namespace m = design::metrics::frame;

// The line is one gap shorter than a button at each end: a 40-pixel button with a 6-pixel gap
// gives 28. Its colour is written into the style sheet when it is built.
QWidget *railDivider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedSize(m::railButtonSize - 2 * m::railGap, design::metrics::dividerThickness);
    line->setStyleSheet(
        QStringLiteral("background-color: %1;").arg(design::cssColor(design::Role::outline)));
    return line;
}

} // namespace

// --- RailButton -------------------------------------------------------------------------------

RailButton::RailButton(QStringView icon, const QString &label, bool accentIcon, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon.toString()), m_accentIcon(accentIcon)
{
    // setChecked has no effect on a button that is not checkable. The class overrides
    // nextCheckState to do nothing, so a click does not toggle it and setSelected decides the
    // state.
    setCheckable(true);
    // Only a glyph is drawn, so the label reaches the user through the tooltip and assistive tools
    // through the accessible name.
    setToolTip(label);
    setAccessibleName(label);
    setFixedSize(m::railButtonSize, m::railButtonSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void RailButton::setSelected(bool selected)
{
    // Every build of the frame says so again; only a change is painted.
    if (selected == isChecked())
        return;
    setChecked(selected);
    update();
}

QSize RailButton::sizeHint() const
{
    return {m::railButtonSize, m::railButtonSize};
}

void RailButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painted in layers: the selected fill, then one overlay, then the glyph. A selected button
    // that is also hovered shows both fills, while pressed takes precedence over hover. Keyboard
    // focus uses the hover overlay.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), design::metrics::controlRadius,
                         design::metrics::controlRadius);
    if (isChecked())
        painter.fillPath(shape, design::color(design::Role::accent, m::railSelectedFill));
    // One overlay rule for every rail button.
    if (isDown())
        painter.fillPath(shape, design::color(design::Role::accent, m::railPressedOverlay));
    else if (underMouse() || hasFocus())
        painter.fillPath(shape, design::color(design::Role::accent, m::railHoverOverlay));
    painter.setFont(design::iconFont(m::railIconSize));
    // An accent icon keeps its colour whether or not the button is selected; the others are muted
    // until they are.
    painter.setPen(
        design::color(isChecked() || m_accentIcon ? design::Role::accent : design::Role::muted));
    painter.drawText(rect(), Qt::AlignCenter, design::iconGlyph(m_icon));
}

// --- OrvoPrimaryRail ----------------------------------------------------------------------------

const QList<OrvoPrimaryRail::Entry> &OrvoPrimaryRail::entries()
{
    // The order here is the order on the rail and need not follow the enum. Account and settings
    // have no entry: settings has its own button lower down, and the profile is opened from the
    // footer.
    static const QList<Entry> list = {
        {OrvoSection::home, u"home", "Home"},
        {OrvoSection::bots, u"smart_toy", "Bots"},
        {OrvoSection::files, u"folder", "Files"},
        {OrvoSection::contacts, u"contacts", "Contacts"},
        {OrvoSection::calendar, u"calendar_month", "Calendar"},
        {OrvoSection::scheduledTasks, u"schedule", "Scheduled tasks"},
        {OrvoSection::activity, u"history", "Activity"},
    };
    return list;
}

// Gives fixed identifiers for object names, such as "rail-section-scheduledTasks" here and
// "section-page-scheduledTasks" in HomeFrame. They are separate from the visible labels, so
// rewording a label leaves the object names alone.
QString OrvoPrimaryRail::sectionName(OrvoSection section)
{
    switch (section) {
    case OrvoSection::bots:
        return QStringLiteral("bots");
    case OrvoSection::files:
        return QStringLiteral("files");
    case OrvoSection::contacts:
        return QStringLiteral("contacts");
    case OrvoSection::calendar:
        return QStringLiteral("calendar");
    case OrvoSection::scheduledTasks:
        return QStringLiteral("scheduledTasks");
    case OrvoSection::activity:
        return QStringLiteral("activity");
    case OrvoSection::account:
        return QStringLiteral("account");
    case OrvoSection::settings:
        return QStringLiteral("settings");
    case OrvoSection::home:
        return QStringLiteral("home");
    }
    return {};
}

OrvoPrimaryRail::OrvoPrimaryRail(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("orvo-primary-rail"));
    setFixedWidth(m::railWidth);
    setAutoFillBackground(false);
    auto *column = new QVBoxLayout(this);
    // The right margin keeps the children off the divider strip that paintEvent draws along that
    // edge.
    column->setContentsMargins(0, m::railGap * 2, design::metrics::dividerThickness, 0);
    column->setSpacing(m::railGap);
    column->addWidget(new OrvoMark(m::markSize, this), 0, Qt::AlignHCenter);
    column->addWidget(railDivider(this), 0, Qt::AlignHCenter);

    m_openSidebar = new RailButton(u"menu", QStringLiteral("Open sidebar"), false, this);
    m_openSidebar->setObjectName(QStringLiteral("rail-open-sidebar"));
    // Stays hidden until setInputs brings a callback for it.
    m_openSidebar->hide();
    connect(m_openSidebar, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.onOpenSidebar)
            m_inputs.onOpenSidebar();
    });
    column->addWidget(m_openSidebar, 0, Qt::AlignHCenter);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("rail-sections"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the button column grow to the viewport's height, so the stretch at its end has room to
    // push the buttons to the top. In a short window the column scrolls instead.
    scroll->setWidgetResizable(true);
    auto *buttons = new QWidget(scroll);
    auto *buttonColumn = new QVBoxLayout(buttons);
    buttonColumn->setContentsMargins(0, 0, 0, 0);
    buttonColumn->setSpacing(m::railGap);
    for (const Entry &entry : entries()) {
        auto *button = new RailButton(entry.icon, QString::fromLatin1(entry.label), false, buttons);
        button->setObjectName(QStringLiteral("rail-section-") + sectionName(entry.section));
        // Copied so that the handler holds the value itself and not a reference to the loop's
        // entry.
        const OrvoSection section = entry.section;
        connect(button, &QAbstractButton::clicked, this, [this, section] {
            if (m_inputs.onSectionSelected)
                m_inputs.onSectionSelected(section);
        });
        buttonColumn->addWidget(button, 0, Qt::AlignHCenter);
        // Appended in the order of entries(), which setInputs relies on to pair button i with
        // entry i.
        m_sectionButtons.append(button);
    }
    buttonColumn->addStretch(1);
    scroll->setWidget(buttons);
    // The rail's own fill shows through.
    scroll->viewport()->setAutoFillBackground(false);
    // This has to come after setWidget, which turns the widget's background filling on.
    buttons->setAutoFillBackground(false);
    // The stretch gives the section list the spare height, which keeps the update button, settings
    // and footer at the bottom.
    column->addWidget(scroll, 1);

    // Built with the accent icon so that it stands out; it is shown or hidden but never selected.
    m_update = new RailButton(u"system_update", QStringLiteral("Update available"), true, this);
    m_update->setObjectName(QStringLiteral("client-update-available"));
    m_update->hide();
    connect(m_update, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.onShowUpdate)
            m_inputs.onShowUpdate();
    });
    column->addWidget(m_update, 0, Qt::AlignHCenter);

    m_settings = new RailButton(u"settings", QStringLiteral("Settings"), false, this);
    m_settings->setObjectName(QStringLiteral("settings-rail-button"));
    connect(m_settings, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.onShowSettings)
            m_inputs.onShowSettings();
    });
    column->addWidget(m_settings, 0, Qt::AlignHCenter);

    m_footer = new OrvoAccountFooter(this);
    column->addWidget(m_footer);
}

// Stores the inputs first, since everything below and the click handlers read from m_inputs. In
// the account section no rail button is selected, as neither the entries nor the settings button
// match it.
void OrvoPrimaryRail::setInputs(OrvoPrimaryRailInputs inputs)
{
    m_inputs = std::move(inputs);
    m_openSidebar->setVisible(bool(m_inputs.onOpenSidebar));
    for (int i = 0; i < m_sectionButtons.size(); ++i)
        m_sectionButtons[i]->setSelected(entries()[i].section == m_inputs.section);
    m_update->setVisible(m_inputs.updateAvailable);
    m_settings->setSelected(m_inputs.section == OrvoSection::settings);

    OrvoAccountFooterInputs footer;
    footer.userName = m_inputs.userName;
    footer.displayName = m_inputs.displayName;
    footer.onServerSettings = m_inputs.onServerSettings;
    footer.onShowProfile = m_inputs.onShowProfile;
    // The footer's update entry shares the callback of the update button, so it is passed on even
    // while updateAvailable is false and that button is hidden.
    footer.onCheckUpdates = m_inputs.onShowUpdate;
    footer.onSignOut = m_inputs.onSignOut;
    footer.sessionNotice = m_inputs.sessionNotice;
    footer.storage = m_inputs.storage;
    footer.onShowStorage = m_inputs.onShowStorage;
    m_footer->setInputs(std::move(footer));
}

void OrvoPrimaryRail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), design::color(design::Role::lowContainer));
    // The divider covers the last pixels of the width: with a width of 72 and a thickness of 1 it
    // is drawn at x = 71. It comes after the fill, which would otherwise cover it.
    painter.fillRect(QRect(width() - design::metrics::dividerThickness, 0,
                           design::metrics::dividerThickness, height()),
                     design::color(design::Role::outline));
}

} // namespace orvo
