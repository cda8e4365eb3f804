#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace orvo {

class AccountSettingsPageState;
struct AccountTelephonySettings;

// The section bodies of the settings page, each added to `column` (whose widget is `parent`)
// from the state as it stands; the page makes them again on every change.
namespace account_settings_bodies {

// Widgets the page keeps across its redraws (the long lists' rows), each made once by the body
// that shows it. One that a redraw leaves out waits, hidden, in the page for the next that
// shows it; a body that takes one shows it itself.
class KeptWidgets {
public:
    explicit KeptWidgets(QWidget *home) : m_home(home) {}

    template <typename W> W *take(const QString &name, const std::function<W *()> &make)
    {
        QPointer<QWidget> &kept = m_widgets[name];
        if (!kept)
            kept = make();
        return static_cast<W *>(kept.data());
    }
    // Moves the kept widgets inside `view` back to the page before `view` is deleted.
    void rescueFrom(QWidget *view);

private:
    QWidget *m_home;
    QMap<QString, QPointer<QWidget>> m_widgets;
};

// The rows of the providers and models lists are kept in `kept`.
void providers(AccountSettingsPageState &state, KeptWidgets &kept, QVBoxLayout *column,
               QWidget *parent);
void voice(AccountSettingsPageState &state, QVBoxLayout *column, QWidget *parent);
void knowledge(AccountSettingsPageState &state, QVBoxLayout *column, QWidget *parent);
void storage(AccountSettingsPageState &state, QVBoxLayout *column, QWidget *parent);

// The status sentence of the phone connection in use.
QString telephonyStatus(const AccountTelephonySettings &settings);

// The example SIP address of the field's hint and of the draft's sentence.
inline const QString kSipAddressExample = QStringLiteral("sip.example.com:5061");

} // namespace account_settings_bodies
} // namespace orvo
