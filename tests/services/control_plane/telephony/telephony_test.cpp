/*
 * Checks the phone settings draft and the settings record without a server. The draft is tested
 * for the first problem it reports and for the exact body it writes; the record for which replies
 * it reads leniently and which it refuses. Both text forms must hide the user name and password.
 * Valid samples are built anew for each case and altered in one place, or in several where the
 * order of the checks is what matters.
 */
#include "core/json.h"
#include "services/control_plane/telephony/telephony.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

// Most text fields are padded with spaces, so the body test can show which ones are trimmed. The
// draft is valid as it stands, which the first row of the problem table confirms.
AccountTelephonyDraft telephonyDraft()
{
    AccountTelephonyDraft draft;
    draft.label = QStringLiteral(" Office ");
    draft.provider = QStringLiteral(" Acme SIP ");
    draft.address = QStringLiteral(" sip.acme.test:5061 ");
    draft.transport = QStringLiteral("tls");
    draft.authMode = QStringLiteral("credentials");
    draft.authUsername = QStringLiteral(" SIP-USER-1 ");
    draft.authPassword = QStringLiteral(" SIP-PASS-1 ");
    draft.callerNumber = QStringLiteral(" +15551234567 ");
    draft.enabled = true;
    draft.maxCallSeconds = 600;
    return draft;
}

// The saved connection sits under "telephony" and the one in use under "effective". They may
// disagree, as here, where the saved one is disabled but the effective one is ready.
Json telephonySettings()
{
    return parsed(R"({"telephony":{"configured":true,"enabled":false,"label":"Office",
        "provider":"generic","address":"sip.acme.test:5061","transport":"tls",
        "auth_mode":"credentials","auth_username":"SIP-USER-1","password_configured":true,
        "caller_number":"+15551234567","max_call_seconds":600},
        "effective":{"source":"personal","label":"Office","readiness":"ready",
        "service_available":true}})");
}

// Only the first problem is reported, in the order name, address, caller ID, user name, call
// length. Rows with several faults pin that order down, so moving a check changes the sentence
// shown.
TEST(TelephonyDraft, ProblemsComeInTheirOrder)
{
    const QString name = QStringLiteral("Enter a connection name.");
    const QString address =
        QStringLiteral("Enter the SIP server address, for example sip.example.com:5061.");
    const QString caller = QStringLiteral(
        "Enter the caller ID with + and the country code, for example +15551234567.");
    const QString user = QStringLiteral("Enter the SIP username.");
    const QString length = QStringLiteral("Choose a maximum call length from 60 to 900 seconds.");
    struct Case {
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(AccountTelephonyDraft &);
        std::optional<QString> problem;
    };
    // A no-break space counts as blank, so that label is refused. Caller IDs need a plus, a first
    // digit other than 0 and at least 8 digits: +12345678 passes, +1234567 does not, and 16 digits
    // are too many. Call length includes both ends, so 60 and 900 pass while 59 and 901 fail.
    const Case cases[] = {
        {[](AccountTelephonyDraft &) {}, std::nullopt},
        {[](AccountTelephonyDraft &d) { d.label = QStringLiteral(" \u00a0 "); }, name},
        {[](AccountTelephonyDraft &d) {
             // Name, address and length are all wrong, and the name is reported.
             d.label = QString();
             d.address = QString();
             d.maxCallSeconds = 0;
         },
         name},
        {[](AccountTelephonyDraft &d) {
             // An address of spaces counts as empty and is reported ahead of the missing caller
             // ID.
             d.address = QStringLiteral("  ");
             d.callerNumber = QString();
         },
         address},
        {[](AccountTelephonyDraft &d) {
             // The short caller ID is reported ahead of the missing user name.
             d.callerNumber = QStringLiteral("+1234567");
             d.authUsername = QString();
         },
         caller},
        {[](AccountTelephonyDraft &d) { d.callerNumber = QStringLiteral("+12345678"); },
         std::nullopt},
        {[](AccountTelephonyDraft &d) { d.callerNumber = QStringLiteral("+1234567890123456"); },
         caller},
        {[](AccountTelephonyDraft &d) { d.callerNumber = QStringLiteral("+0234567890"); }, caller},
        {[](AccountTelephonyDraft &d) { d.callerNumber = QStringLiteral("15551234567"); }, caller},
        {[](AccountTelephonyDraft &d) {
             // The blank user name is reported ahead of the length, which is one second too short.
             d.authUsername = QStringLiteral(" ");
             d.maxCallSeconds = 59;
         },
         user},
        {[](AccountTelephonyDraft &d) {
             // With "ip" as the mode no user name is needed, so an empty one is no problem.
             d.authMode = QStringLiteral("ip");
             d.authUsername = QString();
         },
         std::nullopt},
        {[](AccountTelephonyDraft &d) { d.maxCallSeconds = 59; }, length},
        {[](AccountTelephonyDraft &d) { d.maxCallSeconds = 60; }, std::nullopt},
        {[](AccountTelephonyDraft &d) { d.maxCallSeconds = 900; }, std::nullopt},
        {[](AccountTelephonyDraft &d) { d.maxCallSeconds = 901; }, length},
        {[](AccountTelephonyDraft &d) { d.maxCallSeconds = 0; }, length},
        // Transport and provider are not checked here.
        {[](AccountTelephonyDraft &d) {
             d.transport = QStringLiteral("wss");
             d.provider = QString();
         },
         std::nullopt},
    };
    // Rows have no name, so the index is kept to identify a failing one.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        AccountTelephonyDraft draft = telephonyDraft();
        cases[i].change(draft);
        EXPECT_EQ(draft.problem(), cases[i].problem) << "case " << i;
    }
}

TEST(TelephonyDraft, BodyKeepsItsKeyOrderAndSendsCredentialsOnlyForThem)
{
    AccountTelephonyDraft draft = telephonyDraft();
    // Text fields are trimmed, but the password keeps its outer spaces, since they may be part of
    // it. Comparing text instead of JSON values makes key order part of the check.
    EXPECT_EQ(test::compact(draft.toJson()),
              R"({"label":"Office","provider":"Acme SIP","address":"sip.acme.test:5061",)"
              R"("transport":"tls","auth_mode":"credentials","auth_username":"SIP-USER-1",)"
              R"("auth_password":" SIP-PASS-1 ","caller_number":"+15551234567","enabled":true,)"
              R"("max_call_seconds":600})");

    // An unset password and an empty one behave alike: the auth_password key is left out, while
    // the user name is still sent.
    for (const std::optional<QString> &none :
         {std::optional<QString>(), std::optional(QString())}) {
        draft.authPassword = none;
        // A provider of spaces is blank after trimming and is written as "generic".
        draft.provider = QStringLiteral("  ");
        EXPECT_EQ(test::compact(draft.toJson()),
                  R"({"label":"Office","provider":"generic","address":"sip.acme.test:5061",)"
                  R"("transport":"tls","auth_mode":"credentials","auth_username":"SIP-USER-1",)"
                  R"("caller_number":"+15551234567","enabled":true,"max_call_seconds":600})");
    }

    // The draft still holds a user name and password, but in "ip" mode neither key is written.
    AccountTelephonyDraft ip = telephonyDraft();
    ip.authMode = QStringLiteral("ip");
    EXPECT_EQ(test::compact(ip.toJson()),
              R"({"label":"Office","provider":"Acme SIP","address":"sip.acme.test:5061",)"
              R"("transport":"tls","auth_mode":"ip","caller_number":"+15551234567",)"
              R"("enabled":true,"max_call_seconds":600})");
}

TEST(TelephonySettingsRecord, ReadsTheConnectionInUse)
{
    const AccountTelephonySettings settings =
        AccountTelephonySettings::fromPayload(telephonySettings());
    EXPECT_TRUE(settings.configured);
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(settings.transport, QStringLiteral("tls"));
    EXPECT_EQ(settings.authUsername, QStringLiteral("SIP-USER-1"));
    EXPECT_TRUE(settings.passwordConfigured);
    EXPECT_EQ(settings.maxCallSeconds, 600);
    EXPECT_EQ(settings.source, TelephonySource::personal);
    EXPECT_EQ(settings.readiness, QStringLiteral("ready"));
    EXPECT_TRUE(settings.serviceAvailable);

    struct Case {
        // A JSON pointer to the value to replace; in the rejection test the empty pointer means
        // the whole reply.
        const char *pointer;
        Json value;
        void (*check)(const AccountTelephonySettings &);
    };
    // These odd values are read without failing. The text "true" is not a boolean and reads as
    // false, a missing source becomes none, and a numeric effective label becomes empty. A call
    // length of -5 is kept as it is: reading checks the type, while the 60 to 900 range applies to
    // drafts.
    const Case lenient[] = {
        {"/telephony/configured", "true",
         [](const AccountTelephonySettings &s) { EXPECT_FALSE(s.configured); }},
        {"/telephony/label", "",
         [](const AccountTelephonySettings &s) { EXPECT_EQ(s.label, QString()); }},
        {"/effective/source", test::absent(),
         [](const AccountTelephonySettings &s) { EXPECT_EQ(s.source, TelephonySource::none); }},
        {"/effective/source", "shared",
         [](const AccountTelephonySettings &s) { EXPECT_EQ(s.source, TelephonySource::shared); }},
        {"/effective/label", 5,
         [](const AccountTelephonySettings &s) { EXPECT_EQ(s.effectiveLabel, QString()); }},
        {"/telephony/max_call_seconds", -5,
         [](const AccountTelephonySettings &s) { EXPECT_EQ(s.maxCallSeconds, -5); }},
    };
    for (const Case &c : lenient)
        c.check(AccountTelephonySettings::fromPayload(
            test::replacedAt(telephonySettings(), c.pointer, c.value)));

    // The text form includes the type name, which the settings' own text form relies on below.
    EXPECT_EQ(toString(TelephonySource::shared), QStringLiteral("TelephonySource.shared"));
    EXPECT_EQ(toString(TelephonySource::none), QStringLiteral("TelephonySource.none"));
}

TEST(TelephonySettingsRecord, RejectedReplies)
{
    struct Case {
        const char *pointer;
        Json value;
    };
    // Unlike the effective label, the saved connection's text fields must be present and be
    // strings. Text of 513 characters is too long, transport and mode must be known values, and
    // the call length must be an integer, so 600.0 fails where 600 passes.
    const Case cases[] = {
        {"", Json::array()},
        {"/telephony", "settings"},
        {"/effective", test::absent()},
        {"/telephony/transport", "wss"},
        {"/telephony/auth_mode", "token"},
        {"/telephony/max_call_seconds", 600.0},
        {"/telephony/max_call_seconds", test::absent()},
        {"/telephony/label", std::string(513, 'l')},
        {"/telephony/provider", nullptr},
        {"/telephony/address", 5},
        {"/telephony/auth_username", test::absent()},
        {"/telephony/caller_number", std::string(513, '1')},
    };
    for (const Case &c : cases) {
        const Json reply = test::replacedAt(telephonySettings(), c.pointer, c.value);
        // One sentence covers every refusal, so the pointer is printed to tell the cases apart.
        EXPECT_EQ(localFailure([&] { AccountTelephonySettings::fromPayload(reply); }),
                  QStringLiteral("The Orvo server returned invalid phone settings."))
            << c.pointer;
    }
}

TEST(TelephonyRecords, TextFormsHideTheUserNameAndPassword)
{
    const QString draft = telephonyDraft().toString();
    const QString settings = AccountTelephonySettings::fromPayload(telephonySettings()).toString();
    // The placeholders show that the fields are still listed, with their values replaced.
    EXPECT_TRUE(
        draft.contains(QStringLiteral("authUsername: [redacted], authPassword: [redacted]")));
    EXPECT_TRUE(settings.contains(QStringLiteral("authUsername: [redacted]")));
    EXPECT_TRUE(settings.contains(QStringLiteral("source: TelephonySource.personal")));
    // Both forms are searched for both values. The settings sample contains the user name but no
    // password, just a flag that one is configured.
    for (const QString &shown : {draft, settings}) {
        EXPECT_FALSE(shown.contains(QStringLiteral("SIP-USER-1"))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("SIP-PASS-1"))) << shown.toStdString();
    }
}

} // namespace
} // namespace orvo
