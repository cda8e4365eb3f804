#include "ui/account_profile/account_profile_sidebar.h"

#include "ui/account_profile/account_profile_page.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"

#include <QAccessibleWidget>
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

const std::array<ProfileEntry, 3> kProfileEntries = {{
    {AccountProfileSection::profile, "Profile", u"badge"},
    {AccountProfileSection::addresses, "Addresses", u"location_on"},
    {AccountProfileSection::aboutMe, "About me", u"notes"},
}};

const ProfileEntry &profileEntry(AccountProfileSection section)
{
    for (const ProfileEntry &entry : kProfileEntries)
        if (entry.section == section)
            return entry;
    return kProfileEntries.front();
}

class ProfileEntryAccessible final : public QAccessibleWidget {
public:
    explicit ProfileEntryAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::PageTab)
    {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = static_cast<AccountProfileSidebarEntry *>(widget())->isSelectedEntry();
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? widget()->accessibleName() : QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *profileEntryFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("orvo::AccountProfileSidebarEntry") && object &&
        object->isWidgetType())
        return new ProfileEntryAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

void styleProfileEntry(AccountProfileSidebarEntry *entry, bool selected)
{
    const ProfileEntry &known = profileEntry(entry->section());
    entry->setIcon(design::icon(QStringView(known.icon),
                                design::color(selected ? Role::accent : Role::muted),
                                design::metrics::iconSize));
    QFont font = entry->font();
    font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    entry->setFont(font);
    entry->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 8px 12px; border: none; "
                       "border-radius: 10px; background: %1; color: %2; }")
            .arg(selected ? design::cssColor(Role::accent, 0.14) : QStringLiteral("transparent"),
                 design::cssColor(selected ? Role::text : Role::quietText)));
}

} // namespace

AccountProfileSidebarEntry::AccountProfileSidebarEntry(AccountProfileSection section,
                                                       QWidget *parent)
    : QPushButton(QString::fromUtf8(profileEntry(section).title), parent), m_section(section)
{
    static const bool installed = [] {
        QAccessible::installFactory(&profileEntryFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("account-section-") + accountProfileSectionName(section));
    setAccessibleName(QString::fromUtf8(profileEntry(section).title));
    setMinimumHeight(AccountProfileSidebar::kEntryHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    styleProfileEntry(this, false);
}

void AccountProfileSidebarEntry::setSelectedEntry(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    styleProfileEntry(this, selected);
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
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
    setInputs({});
}

void AccountProfileSidebar::setInputs(AccountProfileSidebarInputs inputs)
{
    m_inputs = std::move(inputs);
    for (AccountProfileSidebarEntry *entry : m_entries)
        entry->setSelectedEntry(entry->section() == m_inputs.selected);
}

void AccountProfileSidebar::choose(AccountProfileSection section)
{
    // The home answers by rebuilding, which may hand this sidebar new inputs while it runs.
    const std::function<void(AccountProfileSection)> select = m_inputs.onSelect;
    const std::function<void()> close = m_inputs.closeOnSelection ? m_inputs.close : nullptr;
    if (select)
        select(section);
    if (close)
        close();
}

} // namespace orvo
