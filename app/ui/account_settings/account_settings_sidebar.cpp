#include "ui/account_settings/account_settings_sidebar.h"

#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/home/frame/calm_views.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QVBoxLayout>

#include <array>

namespace orvo {
namespace {

using design::Role;

struct SidebarEntry {
    AccountSettingsSection section;
    const char *name;
    const char *title;
    const char *icon;
};

struct SidebarGroup {
    const char *caption;
    std::array<SidebarEntry, 4> entries; // an empty name ends a shorter group
};

const std::array<SidebarGroup, 3> kSidebarGroups = {{
    {"Your account",
     {{{AccountSettingsSection::security, "security", "Account security", "lock"},
       {AccountSettingsSection::alerts, "alerts", "Alerts", "notifications"},
       {AccountSettingsSection::security, "", "", ""},
       {AccountSettingsSection::security, "", "", ""}}}},
    {"Intelligence",
     {{{AccountSettingsSection::providers, "providers", "Providers & models", "psychology"},
       {AccountSettingsSection::voice, "voice", "Voice", "graphic_eq"},
       {AccountSettingsSection::knowledge, "knowledge", "Knowledge", "menu_book"},
       {AccountSettingsSection::security, "", "", ""}}}},
    {"Data & app",
     {{{AccountSettingsSection::usage, "usage", "Usage & limits", "bar_chart"},
       {AccountSettingsSection::storage, "storage", "Storage", "storage"},
       {AccountSettingsSection::localData, "localData", "Local data", "folder_delete"},
       {AccountSettingsSection::diagnostics, "diagnostics", "Diagnostics", "bug_report"}}}},
}};

const SidebarEntry *sidebarEntry(AccountSettingsSection section)
{
    for (const SidebarGroup &group : kSidebarGroups)
        for (const SidebarEntry &entry : group.entries)
            if (*entry.name && entry.section == section)
                return &entry;
    return nullptr;
}

class SidebarEntryAccessible final : public QAccessibleWidget {
public:
    explicit SidebarEntryAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::PageTab)
    {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = static_cast<AccountSettingsSidebarEntry *>(widget())->isSelectedEntry();
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *sidebarEntryFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("orvo::AccountSettingsSidebarEntry") && object &&
        object->isWidgetType())
        return new SidebarEntryAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

void styleEntry(AccountSettingsSidebarEntry *entry, bool selected)
{
    const SidebarEntry *known = sidebarEntry(entry->section());
    entry->setIcon(design::icon(QString::fromUtf8(known->icon),
                                design::color(selected ? Role::accent : Role::muted),
                                design::metrics::iconSize));
    QFont font = entry->font();
    font.setBold(selected);
    entry->setFont(font);
    entry->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 8px 12px; border: none; "
                       "border-radius: 10px; background: %1; color: %2; }")
            .arg(selected ? design::cssColor(Role::accent, 0.14) : QStringLiteral("transparent"),
                 design::cssColor(selected ? Role::text : Role::quietText)));
}

} // namespace

QString accountSettingsSectionName(AccountSettingsSection section)
{
    const SidebarEntry *entry = sidebarEntry(section);
    return entry ? QString::fromUtf8(entry->name) : QString();
}

QString accountSettingsSectionTitle(AccountSettingsSection section)
{
    const SidebarEntry *entry = sidebarEntry(section);
    return entry ? QString::fromUtf8(entry->title) : QString();
}

AccountSettingsSidebarEntry::AccountSettingsSidebarEntry(AccountSettingsSection section,
                                                         QWidget *parent)
    // "&" would mark a mnemonic: the titles' ampersands are shown as they are.
    : QPushButton(QString(accountSettingsSectionTitle(section)).replace(u'&', QStringLiteral("&&")),
                  parent),
      m_section(section)
{
    static const bool installed = [] {
        QAccessible::installFactory(&sidebarEntryFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("settings-section-") + accountSettingsSectionName(section));
    setAccessibleName(accountSettingsSectionTitle(section));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    styleEntry(this, false);
}

void AccountSettingsSidebarEntry::setSelectedEntry(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    styleEntry(this, selected);
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

AccountSettingsSidebar::AccountSettingsSidebar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("account-settings-sidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 20, 16, 16);
    column->setSpacing(2);
    QLabel *title = design::textLabel(QStringLiteral("Settings"), design::TextRole::titleLarge,
                                      this, "account-settings-sidebar-title");
    column->addWidget(title);
    for (const SidebarGroup &group : kSidebarGroups) {
        column->addSpacing(14);
        column->addWidget(new OrvoSidebarSectionHeader(QString::fromUtf8(group.caption), nullptr,
                                                       this));
        for (const SidebarEntry &known : group.entries) {
            if (!*known.name)
                continue;
            auto *entry = new AccountSettingsSidebarEntry(known.section, this);
            connect(entry, &QPushButton::clicked, this,
                    [this, section = known.section] { choose(section); });
            column->addWidget(entry);
            m_entries.append(entry);
        }
    }
    column->addStretch(1);
    setInputs({});
}

void AccountSettingsSidebar::setInputs(AccountSettingsSidebarInputs inputs)
{
    m_inputs = std::move(inputs);
    for (AccountSettingsSidebarEntry *entry : m_entries)
        entry->setSelectedEntry(entry->section() == m_inputs.selected);
}

void AccountSettingsSidebar::choose(AccountSettingsSection section)
{
    // The home answers by rebuilding, which may hand this sidebar new inputs while it runs.
    const std::function<void(AccountSettingsSection)> select = m_inputs.onSelect;
    const std::function<void()> close = m_inputs.closeOnSelection ? m_inputs.close : nullptr;
    if (select)
        select(section);
    if (close)
        close();
}

} // namespace orvo
