#pragma once

#include "ui/account_settings/account_settings_bodies.h"
#include "ui/account_settings/account_settings_state.h"
#include "ui/account_settings/alert_settings_view.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace orvo {


// The settings area's page: the hosted page of the security, usage, local data and diagnostics
// sections as it is, and the other sections under one header with a body drawn from the state.
class AccountSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit AccountSettingsPage(QWidget *parent = nullptr);
    ~AccountSettingsPage() override;

    void setInputs(AccountSettingsPageInputs inputs);
    AccountSettingsPageState *state() const { return m_state; }
    account_settings_bodies::KeptWidgets &kept() { return m_kept; }
    // The view shown now: a hosted page, or the header and body of an own section.
    QWidget *shown() const { return m_shown; }
    AlertSettingsView *alertsView() const { return m_alerts; }
    // True below the width at which the body takes its narrower margins.
    bool narrow() const { return m_narrow; }
    int renders() const { return m_renders; }

    // The own sections and their headers; a section without a row is a hosted page.
    struct OwnSection {
        AccountSettingsSection section;
        const char *title;
        const char *subtitle;
        const char *refreshTooltip;
        void (*body)(AccountSettingsPage &page, QVBoxLayout *column, QWidget *parent);
    };
    static const OwnSection *ownSection(AccountSettingsSection section);

    static constexpr int kNarrowWidth = 560;
    static constexpr int kMaxBodyWidth = 900;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    static void alertsBody(AccountSettingsPage &page, QVBoxLayout *column, QWidget *parent);
    void render();
    QWidget *hostedPage(AccountSettingsSection section);
    QWidget *ownPage(const OwnSection &section);
    void showView(QWidget *view);

    AccountSettingsPageState *m_state;
    account_settings_bodies::KeptWidgets m_kept{this};
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_shown;
    QMap<int, QPointer<QWidget>> m_hosted;
    QPointer<AlertSettingsView> m_alerts;
    QString m_alertsUser;
    QPointer<QScrollArea> m_scroll;
    QString m_pendingFocus;
    bool m_narrow = false;
    bool m_renderQueued = false;
    int m_renders = 0;
};

} // namespace orvo
