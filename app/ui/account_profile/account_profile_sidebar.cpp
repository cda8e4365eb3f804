/*
 * Builds the account area's column of section buttons from one table of sections. A click goes
 * through choose() to the callbacks held in the current inputs. choose() leaves the selection in
 * m_inputs alone; setInputs() sets the highlight, so the owner answers a choice by passing new
 * inputs.
 */
#include "ui/account_profile/account_profile_sidebar.h"

#include "ui/account_profile/account_profile_page.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include <array>

namespace orvo {
namespace {

using design::Role;

struct ProfileEntry {
    AccountProfileSection section;
    const char *title;
    const char16_t *icon;
};

// Both the column of buttons and profileEntry() read this table: its order is the order on screen,
// and a section without a row gets no button.
const std::array<ProfileEntry, 3> kProfileEntries = {{
    {AccountProfileSection::profile, "Profile", u"badge"},
    {AccountProfileSection::addresses, "Addresses", u"location_on"},
    {AccountProfileSection::aboutMe, "About me", u"notes"},
}};

// Falls back to the first row, Profile, for a section the table lacks, so the constructor below
// has a title and an icon for any value. The reference points into the constant table and stays
// valid.
const ProfileEntry &profileEntry(AccountProfileSection section)
{
    for (const ProfileEntry &entry : kProfileEntries)
        if (entry.section == section)
            return entry;
    return kProfileEntries.front();
}

} // namespace

AccountProfileSidebarEntry::AccountProfileSidebarEntry(AccountProfileSection section,
                                                       QWidget *parent)
    : SelectableSidebarEntry(QString::fromUtf8(profileEntry(section).title),
                             QString::fromUtf16(profileEntry(section).icon), QFont::DemiBold,
                             parent),
      m_section(section)
{
    setObjectName(QStringLiteral("account-section-") + accountProfileSectionName(section));
    setMinimumHeight(AccountProfileSidebar::kEntryHeight);
}

AccountProfileSidebar::AccountProfileSidebar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("account-profile-sidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 20, 16, 16);
    column->setSpacing(2);
    column->addWidget(design::textLabel(QStringLiteral("Your account"),
                                        design::TextRole::titleLarge, this,
                                        "account-profile-sidebar-title"));
    column->addSpacing(12);
    for (const ProfileEntry &known : kProfileEntries) {
        auto *entry = new AccountProfileSidebarEntry(known.section, this);
        // The section is copied into the handler, but the callbacks are read from m_inputs at the
        // time of the click, so new inputs need no reconnecting.
        connect(entry, &QPushButton::clicked, this,
                [this, section = known.section] { choose(section); });
        column->addWidget(entry);
        m_entries.append(entry);
    }
    column->addSpacing(32);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(design::cssColor(Role::outline)));
    column->addWidget(divider);
    column->addSpacing(12);
    column->addWidget(design::textLabel(QStringLiteral("Manage how your account works across "
                                                       "Orvo."),
                                        design::TextRole::bodySmall, this, nullptr, Role::muted));
    column->addStretch(1);
    // Has to follow the loop that fills m_entries: the default inputs select Profile, which
    // highlights that entry before the owner passes anything.
    setInputs({});
}

// Replaces the inputs as a whole: a callback missing from the new ones is dropped, not kept from
// before.
void AccountProfileSidebar::setInputs(AccountProfileSidebarInputs inputs)
{
    m_inputs = std::move(inputs);
    for (AccountProfileSidebarEntry *entry : m_entries)
        entry->setSelectedEntry(entry->section() == m_inputs.selected);
}

void AccountProfileSidebar::choose(AccountProfileSection section)
{
    chooseSidebarEntry(m_inputs.onSelect, m_inputs.closeOnSelection, m_inputs.close, section);
}

} // namespace orvo
