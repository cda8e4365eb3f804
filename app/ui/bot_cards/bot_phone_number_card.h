#pragma once

#include "models/chat_records.h"
#include "services/control_plane/texting/texting.h"
#include "ui/bot_cards/bot_mail_address_card.h"
#include "ui/chat/details/chat_details_callbacks.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace orvo {

class Clock;
class SessionRequestRegistry;

// "Get a phone number for <bot>": numbers offered in a US area code, one of them claimed. A
// claim whose outcome is unknown (no status, or 500 and up) keeps "Get number" off for the
// dialog's life, so the same number is never asked for twice.
class GetNumberDialog : public QDialog {
    Q_OBJECT
public:
    GetNumberDialog(BotPtr bot, ChatGatewayRunner withMessagingGateway, QWidget *parent = nullptr);

    const std::optional<QList<AvailablePhoneNumber>> &options() const { return m_options; }
    const std::optional<QString> &selection() const { return m_selection; }
    const std::optional<QString> &error() const { return m_error; }
    bool isBusy() const { return m_busy; }
    bool isUncertain() const { return m_uncertain; }

    QCoro::Task<> search();
    QCoro::Task<> claim();

public slots:
    // Refused while a search or claim runs, as "Cancel" is: closing then would drop a claim the
    // server may complete.
    void reject() override;

private:
    void render();

    BotPtr m_bot;
    ChatGatewayRunner m_runner;
    std::optional<QList<AvailablePhoneNumber>> m_options;
    std::optional<QString> m_selection;
    std::optional<QString> m_error;
    bool m_busy = false;
    bool m_uncertain = false;
    QLineEdit *m_areaCode = nullptr;
    QPushButton *m_search = nullptr;
    QProgressBar *m_progress = nullptr;
    QVBoxLayout *m_optionsSlot = nullptr;
    QPointer<QWidget> m_optionsBody;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_claim = nullptr;
};

// The "PHONE NUMBER" card: the bot's number with "Copy number" and "Release number", or "Get a
// phone number" for a bot without one. Its dialogs close unanswered when the session in
// `registry` ends.
class BotPhoneNumberCard : public QWidget {
    Q_OBJECT
public:
    BotPhoneNumberCard(BotPtr bot, ChatGatewayRunner withMessagingGateway,
                       std::shared_ptr<SessionRequestRegistry> registry = nullptr,
                       ClipboardWriter clipboard = {}, Clock *clock = nullptr,
                       QWidget *parent = nullptr);

    const std::optional<BotTextingStatus> &status() const { return m_status; }
    const std::optional<QString> &error() const { return m_error; }
    bool isBusy() const { return m_busy; }

    QCoro::Task<> load();
    QCoro::Task<> getNumber();
    QCoro::Task<> release(QString e164);
    void copy(const QString &e164);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();

    BotPtr m_bot;
    ChatGatewayRunner m_runner;
    std::shared_ptr<SessionRequestRegistry> m_registry;
    ClipboardWriter m_clipboard;
    Clock *m_clock;
    std::optional<BotTextingStatus> m_status;
    std::optional<QString> m_error;
    bool m_busy = true;
    bool m_started = false;
    QVBoxLayout *m_column = nullptr;
    QPointer<QWidget> m_body;
};

} // namespace orvo
