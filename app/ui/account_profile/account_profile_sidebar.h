#pragma once

#include "ui/home/sidebar/selectable_sidebar_entry.h"
#include "ui/home/workspace_sections.h"

#include <QWidget>

#include <functional>

namespace orvo {

struct AccountProfileSidebarInputs {
    double width = 288;
    AccountProfileSection selected = AccountProfileSection::profile;
    std::function<void(AccountProfileSection)> onSelect;
    // Set in an overlay: a choice then runs `close`, which closes it.
    bool closeOnSelection = false;
    std::function<void()> close;
};

// One entry of the sidebar.
class AccountProfileSidebarEntry : public SelectableSidebarEntry {
    Q_OBJECT
public:
    AccountProfileSidebarEntry(AccountProfileSection section, QWidget *parent);
    AccountProfileSection section() const { return m_section; }

private:
    AccountProfileSection m_section;
};

// The account area's sidebar: "Your account" and its three sections.
class AccountProfileSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEntryHeight = 48;

    explicit AccountProfileSidebar(QWidget *parent = nullptr);

    void setInputs(AccountProfileSidebarInputs inputs);
    const AccountProfileSidebarInputs &inputs() const { return m_inputs; }

private:
    void choose(AccountProfileSection section);

    AccountProfileSidebarInputs m_inputs;
    QList<AccountProfileSidebarEntry *> m_entries;
};

} // namespace orvo
