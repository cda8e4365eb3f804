#pragma once

#include <QString>

class QVBoxLayout;
class QWidget;

namespace orvo {

class AccountSettingsPageState;
struct AccountTelephonySettings;

// The section bodies of the settings page, each added to `column` (whose widget is `parent`)
// from the state as it stands; the page makes them again on every change.
namespace account_settings_bodies {

void providers(AccountSettingsPageState &state, QVBoxLayout *column, QWidget *parent);
void voice(AccountSettingsPageState &state, QVBoxLayout *column, QWidget *parent);
void knowledge(AccountSettingsPageState &state, QVBoxLayout *column, QWidget *parent);
void storage(AccountSettingsPageState &state, QVBoxLayout *column, QWidget *parent);

// The status sentence of the phone connection in use.
QString telephonyStatus(const AccountTelephonySettings &settings);

// The example SIP address of the field's hint and of the draft's sentence.
inline const QString kSipAddressExample = QStringLiteral("sip.example.com:5061");

} // namespace account_settings_bodies
} // namespace orvo
