#pragma once

#include "models/calendar_values.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace orvo {

class AccountCalendarController;

struct InviteeStatusIcon {
    QString icon; // a Material icon name
    QString label;
};
// The icon and label of a reply status ("waiting_to_send" for invitees held back to be sent).
InviteeStatusIcon inviteeStatusIcon(const QString &status);
// Why an invitee needs the user: held for approval or not delivered; none otherwise.
std::optional<QString> inviteeAttention(const CalendarInvitee &invitee);

using InviteeSuggestionSource = std::function<QCoro::Task<QList<InviteeSuggestion>>(QString)>;

struct CalendarInviteesFieldInputs {
    QList<CalendarInvitee> invitees;
    bool canChange = true;
    std::optional<QString> blockMessage;
    InviteeSuggestionSource suggestions;
    std::function<void(QList<CalendarInvitee>)> onChanged;
    std::function<void(QString email)> onApprove; // none: no "Send"
    std::function<void(QString email)> onResend;  // none: no "Resend"
};

// The "Invitees" section: tokens with their status, notes and comments, and a field that adds
// people by address or from the server's suggestions. Every change is a whole new list.
class CalendarInviteesField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxManaged = 50;
    static constexpr int kShownSuggestions = 8;

    explicit CalendarInviteesField(QWidget *parent = nullptr);

    void setInputs(CalendarInviteesFieldInputs inputs);
    QLineEdit *field() const { return m_field; }
    std::optional<int> highlighted() const;
    QList<InviteeSuggestion> shown() const { return m_suggestions.mid(0, kShownSuggestions); }
    std::optional<QString> error() const { return m_error; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void typed(const QString &text);
    QCoro::Task<> ask(QString query, int generation);
    void submit();
    void add(QList<CalendarInvitee> people);
    bool fresh() const;
    void clearSuggestions();
    void rebuildTokens();
    void rebuildSuggestions();
    void showError();
    QWidget *token(const CalendarInvitee &invitee, QWidget *parent);

    CalendarInviteesFieldInputs m_inputs;
    QWidget *m_tokens = nullptr;
    QLabel *m_blocked = nullptr;
    QLineEdit *m_field = nullptr;
    QWidget *m_suggestionRows = nullptr;
    QList<QPushButton *> m_rows;
    QLabel *m_errorLabel = nullptr;
    QList<InviteeSuggestion> m_suggestions;
    QString m_query;
    std::optional<int> m_highlight;
    std::optional<QString> m_error;
    int m_generation = 0;
    bool m_built = false;
};

// Which bot sends the account's calendar invitations, chosen and saved at once.
class CalendarInviteSettingsDialog : public QDialog {
    Q_OBJECT
public:
    CalendarInviteSettingsDialog(AccountCalendarController *controller,
                                 CalendarInviteSettings settings, QWidget *parent = nullptr);

    const CalendarInviteSettings &settings() const { return m_settings; }

private:
    void refresh();
    QCoro::Task<> choose(QString botId);

    AccountCalendarController *m_controller;
    CalendarInviteSettings m_settings;
    std::optional<QString> m_error;
    bool m_busy = false;
    QComboBox *m_bots = nullptr;
    QLabel *m_reason = nullptr;
    QLabel *m_errorLabel = nullptr;
};

// Reads the invitation settings and shows the dialog; a failed read is a notice over `parent`.
QCoro::Task<> showCalendarInviteSettings(QWidget *parent, AccountCalendarController *controller);

} // namespace orvo
