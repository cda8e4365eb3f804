/*
 * Reads the account's phone settings from a server reply, and checks and serializes the draft a
 * user wants to save. The two directions differ in strictness: the reader fails on a transport or
 * sign-in mode outside its fixed sets, while a draft is judged by problem(), which returns a
 * sentence instead of throwing. toJson() doesn't run that check itself, so a caller has to ask
 * problem() first. Both printed forms hide the user name behind the same placeholder.
 */
#include "services/control_plane/telephony/telephony.h"

#include "core/json.h"
#include "core/patterns.h"
#include "core/text.h"
#include "services/control_plane/gateway/lenient_readers.h"
#include "services/control_plane/gateway/record_reader.h"
#include "services/control_plane/voice/voice_settings.h"

#include <limits>

namespace orvo {
namespace {

using reply::RecordReader;

// Upper limit handed to the reader for each text in the reply's "telephony" object. The lower
// limit there is 0, so an empty text is accepted.
constexpr qsizetype kMaxSettingUnits = 512;
const QString kCredentials = QStringLiteral("credentials");
const QString kTelephonyRedacted = QStringLiteral("[redacted]");

// The trimmed caller number is "+", a digit from 1 to 9 and 7 to 14 more digits.
bool isE164(const QString &number)
{
    // Being static, the pattern is built on the first call and then reused. "+15551234567" passes
    // with 1 and ten more digits; "+1555123" fails because only six follow the 1.
    static const QRegularExpression pattern = anchored(QStringLiteral(R"(\+[1-9][0-9]{7,14})"));
    return fullMatch(pattern, number);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// An unknown source becomes none instead of failing the whole reply, unlike an unknown transport.
// The comparison is exact, so "Shared" also gives none.
TelephonySource telephonySourceFrom(const Json &value)
{
    const QString source = lenient::text(value);
    if (source == QLatin1String("personal"))
        return TelephonySource::personal;
    if (source == QLatin1String("shared"))
        return TelephonySource::shared;
    return TelephonySource::none;
}

} // namespace

QString toString(TelephonySource source)
{
    // There is no default label, so a compiler that checks enum switches can point out a newly
    // added value. The return below the switch covers none and a value outside the enum.
    switch (source) {
    case TelephonySource::personal:
        return QStringLiteral("TelephonySource.personal");
    case TelephonySource::shared:
        return QStringLiteral("TelephonySource.shared");
    case TelephonySource::none:
        break;
    }
    return QStringLiteral("TelephonySource.none");
}

AccountTelephonySettings AccountTelephonySettings::fromPayload(const Json &reply)
{
    const QString noun = QStringLiteral("phone settings");
    // The reply carries two objects: "telephony" holds the account's own connection and
    // "effective" holds what is in use. Both go through the same map check, under the same noun
    // for the error text.
    const Json &object = voice::voiceMap(reply, noun);
    const RecordReader read(voice::voiceMap(json::member(object, "telephony"), noun), noun,
                            RecordReader::Wording::invalid);
    const Json &effective = voice::voiceMap(json::member(object, "effective"), noun);

    AccountTelephonySettings settings;
    settings.transport = read.stringOfUnits("transport", 0, kMaxSettingUnits);
    settings.authMode = read.stringOfUnits("auth_mode", 0, kMaxSettingUnits);
    // The match is exact and case-sensitive: "tls" is accepted, "TLS" is refused. A new transport
    // on the server has to be added here first, or the settings can't be read.
    read.require(QStringList{QStringLiteral("auto"), QStringLiteral("udp"), QStringLiteral("tcp"),
                             QStringLiteral("tls")}
                     .contains(settings.transport));
    read.require(settings.authMode == kCredentials || settings.authMode == QLatin1String("ip"));
    // The lowest 64-bit value as minimum means no lower bound is applied. The 60 to 900 range
    // belongs to the draft, so a stored 30 still reads, but saving it again unchanged is refused.
    settings.maxCallSeconds =
        read.integer("max_call_seconds", std::numeric_limits<std::int64_t>::min());
    settings.label = read.stringOfUnits("label", 0, kMaxSettingUnits);
    settings.provider = read.stringOfUnits("provider", 0, kMaxSettingUnits);
    settings.address = read.stringOfUnits("address", 0, kMaxSettingUnits);
    settings.authUsername = read.stringOfUnits("auth_username", 0, kMaxSettingUnits);
    settings.callerNumber = read.stringOfUnits("caller_number", 0, kMaxSettingUnits);
    settings.configured = json::isTrue(read["configured"]);
    settings.enabled = json::isTrue(read["enabled"]);
    settings.passwordConfigured = json::isTrue(read["password_configured"]);

    // From here on the lenient readers are used, so a missing or odd value inside "effective"
    // falls back to a default and doesn't fail the reading.
    settings.source = telephonySourceFrom(json::member(effective, "source"));
    settings.effectiveLabel = lenient::text(json::member(effective, "label"));
    settings.readiness = lenient::text(json::member(effective, "readiness"));
    settings.serviceAvailable = json::isTrue(json::member(effective, "service_available"));
    return settings;
}

QString AccountTelephonySettings::toString() const
{
    // The orvo:: in front of toString(source) below is needed: inside this member function the
    // plain name finds the member, which takes no argument.
    return QStringLiteral("AccountTelephonySettings(configured: ") + boolText(configured) +
           QStringLiteral(", enabled: ") + boolText(enabled) + QStringLiteral(", label: ") + label +
           QStringLiteral(", provider: ") + provider + QStringLiteral(", address: ") + address +
           QStringLiteral(", transport: ") + transport + QStringLiteral(", authMode: ") + authMode +
           QStringLiteral(", authUsername: ") + kTelephonyRedacted +
           QStringLiteral(", passwordConfigured: ") + boolText(passwordConfigured) +
           QStringLiteral(", callerNumber: ") + callerNumber +
           QStringLiteral(", maxCallSeconds: ") + QString::number(maxCallSeconds) +
           QStringLiteral(", source: ") + orvo::toString(source) +
           QStringLiteral(", effectiveLabel: ") + effectiveLabel + QStringLiteral(", readiness: ") +
           readiness + QStringLiteral(", serviceAvailable: ") + boolText(serviceAvailable) +
           QLatin1Char(')');
}

// The checks run from top to bottom and stop at the first failure, so the user sees one sentence
// at a time. Their order decides which one is shown when several fields are wrong.
std::optional<QString> AccountTelephonyDraft::problem() const
{
    if (text::isBlank(label))
        return QStringLiteral("Enter a connection name.");
    if (text::isBlank(address))
        return QStringLiteral("Enter the SIP server address, for example sip.example.com:5061.");
    // The number is trimmed here just as toJson() trims it, so the text that is checked is the
    // text that is sent. Pasted blanks around a number are no fault.
    if (!isE164(text::trimmed(callerNumber)))
        return QStringLiteral(
            "Enter the caller ID with + and the country code, for example +15551234567.");
    // Only "credentials" needs a user name. A missing password isn't reported, since toJson()
    // simply leaves it out.
    if (authMode == kCredentials && text::isBlank(authUsername))
        return QStringLiteral("Enter the SIP username.");
    // Both ends are allowed: 60 and 900 pass, 59 and 901 are refused.
    if (maxCallSeconds < 60 || maxCallSeconds > 900)
        return QStringLiteral("Choose a maximum call length from 60 to 900 seconds.");
    return std::nullopt;
}

Json AccountTelephonyDraft::toJson() const
{
    // Trimming comes before the empty test, so a provider of only blanks also becomes "generic".
    const QString trimmedProvider = text::trimmed(provider);
    Json body = Json::object();
    body["label"] = json::fromString(text::trimmed(label));
    body["provider"] =
        json::fromString(trimmedProvider.isEmpty() ? QStringLiteral("generic") : trimmedProvider);
    body["address"] = json::fromString(text::trimmed(address));
    body["transport"] = json::fromString(transport);
    body["auth_mode"] = json::fromString(authMode);
    // With "ip" neither the user name nor the password is sent, even if the draft still holds
    // texts typed for the other mode.
    if (authMode == kCredentials) {
        body["auth_username"] = json::fromString(text::trimmed(authUsername));
        // An absent and an empty password are treated alike: the key is left out, so the body
        // never carries an empty password. A typed one goes in untrimmed, because blanks may
        // belong to it.
        if (authPassword && !authPassword->isEmpty())
            body["auth_password"] = json::fromString(*authPassword);
    }
    body["caller_number"] = json::fromString(text::trimmed(callerNumber));
    body["enabled"] = enabled;
    body["max_call_seconds"] = maxCallSeconds;
    return body;
}

QString AccountTelephonyDraft::toString() const
{
    // The password prints as "null" when absent and as the placeholder when present, even if
    // empty. The output thus tells whether one was set without showing it or its length.
    return QStringLiteral("AccountTelephonyDraft(label: ") + label +
           QStringLiteral(", provider: ") + provider + QStringLiteral(", address: ") + address +
           QStringLiteral(", transport: ") + transport + QStringLiteral(", authMode: ") + authMode +
           QStringLiteral(", authUsername: ") + kTelephonyRedacted +
           QStringLiteral(", authPassword: ") +
           (authPassword ? kTelephonyRedacted : QStringLiteral("null")) +
           QStringLiteral(", callerNumber: ") + callerNumber + QStringLiteral(", enabled: ") +
           boolText(enabled) + QStringLiteral(", maxCallSeconds: ") +
           QString::number(maxCallSeconds) + QLatin1Char(')');
}

} // namespace orvo
