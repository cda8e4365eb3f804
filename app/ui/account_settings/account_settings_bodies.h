#pragma once

#include <QString>

namespace orvo {

namespace account_pages {
class PageParts;
}

class AccountSettingsPageState;
struct AccountTelephonySettings;

// The section bodies of the settings page: each adds its keyed parts from the state as it stands,
// so that a change makes again only the parts whose texts or states it changed.
namespace account_settings_bodies {

void providers(AccountSettingsPageState &state, account_pages::PageParts &parts);
void voice(AccountSettingsPageState &state, account_pages::PageParts &parts);
void knowledge(AccountSettingsPageState &state, account_pages::PageParts &parts);
void storage(AccountSettingsPageState &state, account_pages::PageParts &parts);

// The status sentence of the phone connection in use.
QString telephonyStatus(const AccountTelephonySettings &settings);

// The example SIP address of the field's hint and of the draft's sentence.
inline const QString kSipAddressExample = QStringLiteral("sip.example.com:5061");

} // namespace account_settings_bodies
} // namespace orvo
