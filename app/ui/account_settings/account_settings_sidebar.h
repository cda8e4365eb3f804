#pragma once

#include "ui/home/sidebar/selectable_sidebar_entry.h"
#include "ui/home/workspace_sections.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace orvo {

// The name of a settings section as its keys spell it ("localData").
QString accountSettingsSectionName(AccountSettingsSection section);
// The sidebar's title of a section ("Local data").
QString accountSettingsSectionTitle(AccountSettingsSection section);

struct AccountSettingsSidebarInputs {
    double width = 288;
    AccountSettingsSection selected = AccountSettingsSection::providers;
    std::function<void(AccountSettingsSection)> onSelect;
    // Set in an overlay: a choice then runs `close`.
    bool closeOnSelection = false;
    std::function<void()> close;
};

// One entry of the sidebar.
class AccountSettingsSidebarEntry : public SelectableSidebarEntry {
    Q_OBJECT
public:
    AccountSettingsSidebarEntry(AccountSettingsSection section, QWidget *parent);
    AccountSettingsSection section() const { return m_section; }

private:
    AccountSettingsSection m_section;
};

// The settings area's sidebar: "Settings" and the nine sections in three groups.
class AccountSettingsSidebar : public QWidget {
    Q_OBJECT
public:
    explicit AccountSettingsSidebar(QWidget *parent = nullptr);

    void setInputs(AccountSettingsSidebarInputs inputs);
    const AccountSettingsSidebarInputs &inputs() const { return m_inputs; }

private:
    void choose(AccountSettingsSection section);

    AccountSettingsSidebarInputs m_inputs;
    QList<AccountSettingsSidebarEntry *> m_entries;
};

} // namespace orvo
