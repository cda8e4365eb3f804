#pragma once

#include "ui/home/workspace_sections.h"

#include <QPushButton>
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

// One entry; it tells accessibility services whether it is the selected one.
class AccountProfileSidebarEntry : public QPushButton {
    Q_OBJECT
public:
    AccountProfileSidebarEntry(AccountProfileSection section, QWidget *parent);
    AccountProfileSection section() const { return m_section; }
    bool isSelectedEntry() const { return m_selected; }
    void setSelectedEntry(bool selected);

private:
    AccountProfileSection m_section;
    bool m_selected = false;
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
