/*
 * Builds the settings navigation from one constant table, which also answers lookups of a
 * section's name and title. The constructor turns each named row into a button, and a click goes
 * through choose() to the callbacks held in m_inputs. choose() does not set the highlight:
 * setInputs() does, from the selected section, so new inputs are needed to move it.
 */
#include "ui/account_settings/account_settings_sidebar.h"

#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/home/frame/calm_views.h"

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

// Padding rows reuse security as a filler value, so only a non-empty name marks a real row. Groups
// and entries appear in the sidebar in this order.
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

// Returns a pointer into the constant table, or null for a section without a named row.
const SidebarEntry *sidebarEntry(AccountSettingsSection section)
{
    for (const SidebarGroup &group : kSidebarGroups)
        for (const SidebarEntry &entry : group.entries)
            if (*entry.name && entry.section == section)
                return &entry;
    return nullptr;
}

} // namespace

// Gives an empty string for a section without a row.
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

// The section must have a row in the table, since the icon is read straight through the lookup's
// pointer.
AccountSettingsSidebarEntry::AccountSettingsSidebarEntry(AccountSettingsSection section,
                                                         QWidget *parent)
    : SelectableSidebarEntry(accountSettingsSectionTitle(section),
                             QString::fromUtf8(sidebarEntry(section)->icon), QFont::Bold, parent),
      m_section(section)
{
    // Local data gives "settings-section-localData", so renaming a table entry also renames its
    // widget.
    setObjectName(QStringLiteral("settings-section-") + accountSettingsSectionName(section));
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
            // choose() reads m_inputs at the time of the click, so callbacks given later by
            // setInputs() apply without a new connection.
            connect(entry, &QPushButton::clicked, this,
                    [this, section = known.section] { choose(section); });
            column->addWidget(entry);
            // The list does not own the entries; they are children of the sidebar.
            m_entries.append(entry);
        }
    }
    column->addStretch(1);
    // Comes after the loop because it walks m_entries; the default inputs highlight providers
    // until others are passed.
    setInputs({});
}

void AccountSettingsSidebar::setInputs(AccountSettingsSidebarInputs inputs)
{
    m_inputs = std::move(inputs);
    // Every entry is switched on or off, so the former selection is cleared in the same pass.
    for (AccountSettingsSidebarEntry *entry : m_entries)
        entry->setSelectedEntry(entry->section() == m_inputs.selected);
}

void AccountSettingsSidebar::choose(AccountSettingsSection section)
{
    chooseSidebarEntry(m_inputs.onSelect, m_inputs.closeOnSelection, m_inputs.close, section);
}

} // namespace orvo
