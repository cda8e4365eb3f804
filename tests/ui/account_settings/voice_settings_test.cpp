/*
 * Drives the voice section of the account settings page against a scripted server, then checks
 * which cards are drawn, which error sentence the page state holds and which request bodies were
 * sent. A test scripts its replies before it opens the section, because opening is what loads
 * them. It then acts through widgets or directly on the page state, and reads the result from both
 * and from the server's recorded requests. The rule that picks the phone status sentence is
 * checked on its own, without a page.
 */
#include "settings_page_fixture.h"

#include "services/control_plane/telephony/telephony.h"
#include "ui/account_settings/account_settings_bodies.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QToolButton>

namespace orvo::test {
namespace {

using Section = AccountSettingsSection;

// The preferred voice is marin, so a preview with no selection asks for marin's sample. The save
// test picks cedar to have a choice that differs from the stored one.
const QByteArray kSettingsVoices =
    R"({"voices":[{"id":"marin","name":"Marin"},{"id":"cedar","name":"Cedar"}],"preferred_voice_id":"marin"})";

// Builds a telephony reply in which just the configured flag, the sign-in mode and the password
// flag vary. The fixed label, provider, address and username fill the SIP form on load, so they
// come back in the PUT body that the SIP test compares byte for byte. Change one here and that
// expected body must change too.
QByteArray settingsTelephonyJson(bool configured, const char *authMode = "credentials",
                         bool passwordConfigured = false)
{
    return QByteArray(R"({"telephony":{"configured":)") + (configured ? "true" : "false") +
           R"(,"enabled":true,"label":"Main","provider":"Telnyx","address":"sip.example.com:5061","transport":"tls","auth_mode":")" +
           authMode + R"(","auth_username":"maya","password_configured":)" +
           (passwordConfigured ? "true" : "false") +
           R"(,"caller_number":"+15551234567","max_call_seconds":600},"effective":{"source":"shared","label":"Studio line","readiness":"ready","service_available":true}})";
}

class VoiceSettingsTest : public SettingsPageTest {
protected:
    // Scripts the three loads of the section and must run before open(). By default texting is
    // offered but not configured; a test passes 404 for a server that has no texting at all.
    void answerVoice(const QByteArray &telephony, int textingStatus = 200,
                     const QByteArray &texting = R"({"provider":"orvo","configured":false})")
    {
        answer("GET", "/v1/account/voice-preference", kSettingsVoices);
        answer("GET", "/v1/account/telephony", telephony);
        answer("GET", "/v1/account/messaging", texting, textingStatus);
    }
    // Looks at the last matching request, so after several saves it reports the newest body. An
    // empty array means that no such request was recorded.
    QByteArray sentBody(const QByteArray &method, const QByteArray &path) const
    {
        const QList<RecordedRequest> sent = server.requestsTo(method, path);
        return sent.isEmpty() ? QByteArray() : sent.last().body;
    }
    // Writes to the state's controller instead of simulating keys, so a field can be filled
    // whether or not its widget is drawn at that moment.
    void type(TextController *input, const QString &text) { input->setText(text); }
};

TEST_F(VoiceSettingsTest, BeforeTheFirstLoadNoVoiceIsOffered)
{
    // The delay keeps the voice list from being available at once, so what is drawn here is the
    // state before any data.
    server.reply("GET", "/v1/account/voice-preference",
                 ScriptedReply{.status = 200, .body = kSettingsVoices, .delayMs = 300});
    // Not yet active: the section is drawn before anything loaded.
    page->setInputs(inputs(Section::voice, false));
    settle();
    EXPECT_TRUE(shows(QStringLiteral("No voice is currently offered by your Orvo server.")));
    EXPECT_FALSE(find(QStringLiteral("settings-preview-voice")));
    EXPECT_FALSE(find(QStringLiteral("settings-save-voice")));
}

TEST_F(VoiceSettingsTest, ServerWithoutTextingShowsVoiceAndPhoneOnly)
{
    // A 404 from messaging counts as a missing feature, not as a failed load: the texting card is
    // left out and no error is set, while the other two cards stand.
    answerVoice(settingsTelephonyJson(false), 404, R"({"error":"not_found"})");
    open(Section::voice);
    EXPECT_TRUE(find(QStringLiteral("settings-preferred-voice")));
    EXPECT_TRUE(find(QStringLiteral("settings-telephony")));
    EXPECT_FALSE(find(QStringLiteral("settings-texting")));
    EXPECT_FALSE(page->state()->error());
}

TEST_F(VoiceSettingsTest, APhoneFailureOnAFirstLoadShowsTheNoticeAndNeitherCard)
{
    answer("GET", "/v1/account/voice-preference", kSettingsVoices);
    // Voices load and telephony fails with 500, which shows that one failed part does not take the
    // voice card down with it.
    answer("GET", "/v1/account/telephony", R"({"error":{"code":"x","message":"No phones."}})",
           500);
    open(Section::voice);
    EXPECT_TRUE(find(QStringLiteral("settings-preferred-voice")));
    EXPECT_TRUE(page->state()->error().has_value());
    EXPECT_FALSE(find(QStringLiteral("settings-telephony")));
    EXPECT_FALSE(find(QStringLiteral("settings-texting")));
    // Texting is asked for after the phone settings, so a phone failure on the first load means
    // that the messaging request is never sent.
    EXPECT_TRUE(server.requestsTo("GET", "/v1/account/messaging").isEmpty());
}

TEST_F(VoiceSettingsTest, PreviewTwiceQuicklyAsksOnceAndFailuresSayWhy)
{
    answerVoice(settingsTelephonyJson(false));
    open(Section::voice);
    // The 200 ms delay holds the first preview in flight long enough for the second one to meet
    // it.
    server.reply("GET", "/v1/voices/marin/sample",
                 ScriptedReply{.status = 200,
                               .headers = {{"content-type", "audio/mpeg"}},
                               .body = "ID3",
                               .delayMs = 200});
    auto *preview = find<QPushButton>(QStringLiteral("settings-preview-voice"));
    ASSERT_TRUE(preview);
    preview->click();
    // The second preview calls the state directly and not the button. This way the state's own
    // check for a running preview is tested, whatever the button does in the meantime.
    home_tasks::detach(page->state()->previewVoice(), "test");
    settle();
    // The previewing id is set for as long as a preview runs and is empty again when it ends,
    // whether it succeeded or failed, so it serves as the signal to wait for.
    processEventsUntil([&] { return !page->state()->previewingVoiceId(); });
    EXPECT_EQ(server.requestsTo("GET", "/v1/voices/marin/sample").size(), 1);
    EXPECT_EQ(*played, QStringList{QStringLiteral("marin")});

    struct Case {
        const char *name;
        int status;
        bool playerFails;
        QString sentence;
    };
    // A 404 has a sentence of its own, while a sample that arrives but cannot be played gets the
    // general one. The status picks the server's reply below and playerFails picks the player's
    // behaviour.
    const Case cases[] = {
        {"no sample", 404, false, QStringLiteral("This voice has no preview yet.")},
        {"player", 200, true,
         QStringLiteral(
             "The request could not be completed. Check your connection and try again.")},
    };
    for (const Case &c : cases) {
        // This drops the section's replies as well as the sample, so answerVoice() has to run
        // again before the new page is opened.
        server.clearReplies();
        server.reply("GET", "/v1/voices/marin/sample",
                     c.status == 200
                         ? ScriptedReply{.status = 200,
                                         .headers = {{"content-type", "audio/mpeg"}},
                                         .body = "ID3"}
                         : ScriptedReply::json(c.status, R"({"error":"not_found"})"));
        failPlayer = c.playerFails;
        // A fresh page makes a fresh player.
        page = std::make_unique<AccountSettingsPage>();
        page->show();
        answerVoice(settingsTelephonyJson(false));
        open(Section::voice);
        click(QStringLiteral("settings-preview-voice"));
        processEventsUntil([&] { return !page->state()->previewingVoiceId(); });
        settle();
        EXPECT_EQ(page->state()->error(), c.sentence) << c.name;
        // The label must return to its resting text after a failure, so that the voice can be
        // tried again.
        EXPECT_EQ(find<QPushButton>(QStringLiteral("settings-preview-voice"))->text(),
                  QStringLiteral("Preview"));
    }
}

TEST_F(VoiceSettingsTest, AfterASaveTheServersPreferredVoiceIsShown)
{
    answerVoice(settingsTelephonyJson(false));
    open(Section::voice);
    page->state()->selectVoice(QStringLiteral("cedar"));
    // The reply names marin although cedar is about to be sent. If the page kept its own selection
    // after the save, the combo box would show cedar, so the mismatch proves that the server's
    // answer wins.
    answer("PUT", "/v1/account/voice-preference",
           R"({"voices":[{"id":"marin","name":"Marin"},{"id":"cedar","name":"Cedar"}],"preferred_voice_id":"marin"})");
    settle();
    click(QStringLiteral("settings-save-voice"));
    EXPECT_EQ(sentBody("PUT", "/v1/account/voice-preference"), R"({"preferred_voice_id":"cedar"})");
    EXPECT_EQ(find<QComboBox>(QStringLiteral("settings-preferred-voice"))->currentData().toString(),
              QStringLiteral("marin"));
}

// The order of the rules is availability, then no source, then readiness, then whose connection it
// is. The first row has a ready personal line and still gets the unavailable sentence; the shared
// row with "disabled" gets the turned-off sentence and not the shared one. An empty label drops
// the brackets as well as the name.
TEST(TelephonyStatus, TheFirstRuleThatAppliesSpeaks)
{
    struct Case {
        bool available;
        TelephonySource source;
        const char *readiness;
        const char *label;
        const char *sentence;
    };
    const Case cases[] = {
        {false, TelephonySource::personal, "ready", "Line",
         "Phone calls are not available on this server right now."},
        {true, TelephonySource::none, "ready", "",
         "No phone connection is set up. Add yours below to let your bots place calls."},
        {true, TelephonySource::shared, "ready", "Studio",
         "Calls use the shared connection from your admin (Studio). Add your own below to use it "
         "instead."},
        {true, TelephonySource::personal, "ready", "Mine", "Calls use your connection (Mine)."},
        {true, TelephonySource::personal, "ready", "", "Calls use your connection."},
        {true, TelephonySource::shared, "disabled", "Studio",
         "Outbound calls are turned off for the connection in use (Studio)."},
        {true, TelephonySource::personal, "missing_password", "Mine",
         "The phone connection in use is incomplete (Mine)."},
    };
    for (const Case &c : cases) {
        AccountTelephonySettings settings;
        settings.serviceAvailable = c.available;
        settings.source = c.source;
        settings.readiness = QString::fromUtf8(c.readiness);
        settings.effectiveLabel = QString::fromUtf8(c.label);
        EXPECT_EQ(account_settings_bodies::telephonyStatus(settings), QString::fromUtf8(c.sentence));
    }
}

TEST_F(VoiceSettingsTest, TheSipFormRefusesInTheDraftsOrderAndSendsWhatWasTyped)
{
    answerVoice(settingsTelephonyJson(false));
    open(Section::voice);
    // The reference belongs to the current page, so it holds only because this test never replaces
    // the page, as the preview test does.
    AccountSettingsPageState &state = *page->state();
    struct Case {
        const char *caller;
        const char *seconds;
        const char *password;
        std::optional<QString> sentence;
    };
    const QString length = QStringLiteral("Choose a maximum call length from 60 to 900 seconds.");
    const QString callerProblem = QStringLiteral(
        "Enter the caller ID with + and the country code, for example +15551234567.");
    // Each row breaks one field and leaves the others valid, so the sentence can only come from
    // that field. The caller ID fails without a plus, with a zero after it, and with seven digits
    // where eleven pass. The length fails just outside its range at 59 and 901, and when it is not
    // a whole number. A blank password fails because the loaded settings say that none is stored.
    const Case cases[] = {
        {"15551234567", "600", "pw", callerProblem},
        {"+05551234567", "600", "pw", callerProblem},
        {"+1234567", "600", "pw", callerProblem},
        {"+15551234567", "59", "pw", length},
        {"+15551234567", "901", "pw", length},
        {"+15551234567", "abc", "pw", length},
        {"+15551234567", "60.5", "pw", length},
        {"+15551234567", "600", "", QStringLiteral("Enter the SIP password.")},
    };
    for (const Case &c : cases) {
        type(state.sipCaller(), QString::fromUtf8(c.caller));
        type(state.sipMaxSeconds(), QString::fromUtf8(c.seconds));
        type(state.sipPassword(), QString::fromUtf8(c.password));
        await(state.saveTelephony());
        EXPECT_EQ(state.error(), c.sentence) << c.caller << " " << c.seconds;
    }
    // The refusals happen before any request is made, so no write has reached the server yet.
    EXPECT_TRUE(changes().isEmpty());
    answer("PUT", "/v1/account/telephony", settingsTelephonyJson(true, "credentials", true));
    // Both ends of the range are allowed. A successful save empties the password field, so each
    // pass types it again.
    for (const char *seconds : {"60", "900"}) {
        type(state.sipMaxSeconds(), QString::fromUtf8(seconds));
        type(state.sipPassword(), QStringLiteral("  pass word  "));
        await(state.saveTelephony());
        settle();
        EXPECT_FALSE(state.error()) << seconds;
    }
    // This is the body of the second pass, hence 900, sent as a number and not as text. The spaces
    // around the password are kept because they may be part of it; the texting secret further down
    // is trimmed instead.
    EXPECT_EQ(sentBody("PUT", "/v1/account/telephony"),
              R"({"label":"Main","provider":"Telnyx","address":"sip.example.com:5061","transport":"tls","auth_mode":"credentials","auth_username":"maya","auth_password":"  pass word  ","caller_number":"+15551234567","enabled":true,"max_call_seconds":900})");
    EXPECT_TRUE(state.sipPassword()->text().isEmpty());

    // With the "ip" mode there are no credentials, so both fields leave the form and both keys
    // leave the body.
    state.setSipAuthMode(QStringLiteral("ip"));
    settle();
    EXPECT_FALSE(find(QStringLiteral("settings-sip-username")));
    EXPECT_FALSE(find(QStringLiteral("settings-sip-password")));
    await(state.saveTelephony());
    settle();
    // The earlier bodies held both keys, and sentBody() returns the latest one, so these checks
    // also fail if the save sent nothing new.
    const QByteArray ipBody = sentBody("PUT", "/v1/account/telephony");
    EXPECT_FALSE(ipBody.contains("auth_username"));
    EXPECT_FALSE(ipBody.contains("auth_password"));
}

TEST_F(VoiceSettingsTest, TheTextingFormChecksItsProviderAndKeepsItsSecretWriteOnly)
{
    // The reply says that a secret is stored but does not contain it. The form can therefore only
    // show a blank field with a hint, never the secret itself.
    answerVoice(settingsTelephonyJson(false), 200,
                R"({"provider":"twilio","configured":true,"label":"Studio","account_ref":"AC0123456789abcdef0123456789ABCDEF","secret_configured":true,"webhook_url":"https://hooks.example/t/1"})");
    open(Section::voice);
    AccountSettingsPageState &state = *page->state();
    EXPECT_TRUE(state.textingSecret()->text().isEmpty());
    auto *secret = find<QLineEdit>(QStringLiteral("settings-texting-secret"));
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    EXPECT_EQ(secret->placeholderText(), QStringLiteral("Saved — leave blank to keep it"));

    click(QStringLiteral("settings-texting-copy-webhook"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://hooks.example/t/1"));

    struct Case {
        const char *provider;
        const char *account;
        const char *secret;
        const char *profile;
        const char *webhookKey;
        std::optional<QString> sentence;
    };
    const QString sid = QStringLiteral("Enter your Twilio Account SID. It starts with AC.");
    // An Account SID here is AC and 32 hex digits, so the first two rows miss by one on either
    // side. One Telnyx sentence covers the profile ID and the public key, and a missing profile
    // alone is enough to raise it. The last row shows that the stored Twilio secret does not stand
    // in for a Telnyx key.
    const Case cases[] = {
        {"twilio", "AC0123456789abcdef0123456789ABCDE", "", "", "", sid},   // 31 digits
        {"twilio", "AC0123456789abcdef0123456789ABCDEF0", "", "", "", sid}, // 33 digits
        {"telnyx", "", "key", "", "pub",
         QStringLiteral("Enter your Telnyx messaging profile ID and webhook public key.")},
        {"telnyx", "", "", "prof", "pub", QStringLiteral("Enter your Telnyx API key.")},
    };
    for (const Case &c : cases) {
        // The provider goes first because switching it empties the secret; typed earlier, the
        // secret would be lost before the save.
        state.setTextingProvider(QString::fromUtf8(c.provider));
        type(state.textingAccount(), QString::fromUtf8(c.account));
        type(state.textingSecret(), QString::fromUtf8(c.secret));
        type(state.textingProfile(), QString::fromUtf8(c.profile));
        type(state.textingWebhookKey(), QString::fromUtf8(c.webhookKey));
        await(state.saveMessaging());
        EXPECT_EQ(state.error(), c.sentence) << c.provider << " " << c.account;
    }
    EXPECT_TRUE(changes().isEmpty());

    // Switching providers empties the secret; the hint follows the stored provider.
    type(state.textingSecret(), QStringLiteral("typed"));
    // The last row above left the form on telnyx, so this is a real switch and the typed text must
    // go.
    state.setTextingProvider(QStringLiteral("twilio"));
    settle();
    EXPECT_TRUE(state.textingSecret()->text().isEmpty());
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("settings-texting-secret"))->placeholderText(),
              QStringLiteral("Saved — leave blank to keep it"));
    state.setTextingProvider(QStringLiteral("telnyx"));
    settle();
    EXPECT_TRUE(find<QLineEdit>(QStringLiteral("settings-texting-secret"))->placeholderText().isEmpty());

    // A kept secret is not sent again; a typed one is trimmed.
    answer("PUT", "/v1/account/messaging",
           R"({"provider":"twilio","configured":true,"secret_configured":true})");
    state.setTextingProvider(QStringLiteral("twilio"));
    // Exactly 32 hex digits after AC, in both upper and lower case, so case does not matter to the
    // check.
    type(state.textingAccount(), QStringLiteral("AC0123456789ABCDEF0123456789abcdef"));
    type(state.textingSecret(), QStringLiteral("  token  "));
    await(state.saveMessaging());
    settle();
    EXPECT_FALSE(state.error());
    EXPECT_TRUE(sentBody("PUT", "/v1/account/messaging").contains(R"("secret":"token")"));
    EXPECT_TRUE(state.textingSecret()->text().isEmpty());

    answer("DELETE", "/v1/account/messaging", R"({"provider":"orvo","configured":false})");
    // Going back to the built-in provider is a removal: the same save button now sends a DELETE
    // and not a PUT.
    state.setTextingProvider(QStringLiteral("orvo"));
    settle();
    click(QStringLiteral("settings-save-texting"));
    EXPECT_EQ(server.requestsTo("DELETE", "/v1/account/messaging").size(), 1);
    auto *save = find<QPushButton>(QStringLiteral("settings-save-texting"));
    ASSERT_TRUE(save);
    EXPECT_EQ(save->text(), QStringLiteral("Use Orvo instead"));
    // After the removal the stored provider equals the chosen one, so there is nothing left to
    // save and the button is disabled.
    EXPECT_FALSE(save->isEnabled());
}

} // namespace
} // namespace orvo::test
