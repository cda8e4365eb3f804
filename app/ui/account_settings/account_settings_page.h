#pragma once

#include "ui/account_settings/account_settings_bodies.h"
#include "ui/account_settings/account_settings_state.h"
#include "ui/account_settings/alert_settings_view.h"

#include <QMap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace orvo {

namespace account_pages {
class PageParts;
class PartsColumn;
} // namespace account_pages

// The settings area's page: the hosted page of the security, usage, local data and diagnostics
// sections as it is, and the other sections under one header with a body drawn from the state.
class AccountSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit AccountSettingsPage(QWidget *parent = nullptr);
    ~AccountSettingsPage() override;

    void setInputs(AccountSettingsPageInputs inputs);
    AccountSettingsPageState *state() const { return m_state; }
    // The view shown now: a hosted page, or the header and body of an own section.
    QWidget *shown() const { return m_shown; }
    AlertSettingsView *alertsView() const { return m_alerts; }
    // True below the width at which the body takes its narrower margins.
    bool narrow() const { return m_narrow; }
    int renders() const { return m_renders; }
    // True while a drawing is queued (a long body goes on over several turns).
    bool drawing() const { return m_renderLater.isActive(); }

    // The own sections and their headers; a section without a row is a hosted page.
    struct OwnSection {
        AccountSettingsSection section;
        const char *title;
        const char *subtitle;
        const char *refreshTooltip;
        void (*body)(AccountSettingsPage &page, account_pages::PageParts &parts);
    };
    static const OwnSection *ownSection(AccountSettingsSection section);

    static constexpr int kNarrowWidth = 560;
    static constexpr int kMaxBodyWidth = 900;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    static void alertsBody(AccountSettingsPage &page, account_pages::PageParts &parts);
    void scheduleRender();
    void render();
    QWidget *hostedPage(AccountSettingsSection section);
    // The frame of an own section, kept while the section shows: its header, the session
    // sentence or progress in place of the body, and the body's parts.
    void showFrame(const OwnSection &section);
    void drawFrame(const OwnSection &section);
    // The body's parts; false while some are left for a later turn.
    bool drawBody(const OwnSection &section);
    void applyMargins();
    void showView(QWidget *view);

    AccountSettingsPageState *m_state;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_shown;
    QMap<int, QPointer<QWidget>> m_hosted;
    QPointer<AlertSettingsView> m_alerts;
    QString m_alertsUser;

    struct Frame {
        AccountSettingsSection section = AccountSettingsSection::providers;
        QPointer<QWidget> widget;
        QVBoxLayout *column = nullptr;
        QToolButton *refresh = nullptr;
        QScrollArea *scroll = nullptr;
        QPointer<QWidget> ended;
        QPointer<QWidget> spinner;
        std::unique_ptr<account_pages::PartsColumn> parts;
    };
    Frame m_frame;
    // A control that lost the focus to being disabled while a change ran: it takes the focus back
    // once it is usable again.
    QString m_pendingFocus;
    bool m_narrow = false;
    QTimer m_renderLater;
    int m_renders = 0;
};

} // namespace orvo
