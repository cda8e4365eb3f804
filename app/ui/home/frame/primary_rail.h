#pragma once

#include "models/account_storage.h"
#include "ui/home/workspace_sections.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace orvo {

class OrvoAccountFooter;

// A square icon button of the rail: tinted with the accent while selected, with the rail's
// pressed and hover overlays.
class RailButton : public QAbstractButton {
    Q_OBJECT
public:
    RailButton(QStringView icon, const QString &label, bool accentIcon = false,
               QWidget *parent = nullptr);

    void setSelected(bool selected);
    bool selected() const { return isChecked(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override {}

private:
    QString m_icon;
    bool m_accentIcon;
};

struct OrvoPrimaryRailInputs {
    OrvoSection section = OrvoSection::bots;
    std::function<void(OrvoSection)> onSectionSelected;
    std::function<void()> onOpenSidebar; // only while the sidebar has no room
    QString userName;
    std::optional<QString> displayName;
    std::function<void()> onShowProfile;
    std::function<void()> onShowSettings;
    std::function<void()> onShowUpdate;
    bool updateAvailable = false;
    std::function<void()> onServerSettings;
    std::function<void()> onSignOut;
    std::optional<QString> sessionNotice;
    std::optional<AccountStorage> storage;
    std::function<void()> onShowStorage;
};

// The navigation rail at the left edge of the workspace: the mark, the section buttons, the
// sidebar and update buttons when they apply, settings, and the account footer.
class OrvoPrimaryRail : public QWidget {
    Q_OBJECT
public:
    explicit OrvoPrimaryRail(QWidget *parent = nullptr);

    // The rail's sections with their icons and labels, in the rail's order.
    struct Entry {
        OrvoSection section;
        const char16_t *icon;
        const char *label;
    };
    static const QList<Entry> &entries();
    static QString sectionName(OrvoSection section);

    void setInputs(OrvoPrimaryRailInputs inputs);
    OrvoAccountFooter *footer() const { return m_footer; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    OrvoPrimaryRailInputs m_inputs;
    RailButton *m_openSidebar = nullptr;
    QList<RailButton *> m_sectionButtons;
    RailButton *m_update = nullptr;
    RailButton *m_settings = nullptr;
    OrvoAccountFooter *m_footer = nullptr;
};

} // namespace orvo
