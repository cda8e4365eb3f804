/*
 * Drives the account settings gateway against a scripted server and checks both sides of the
 * exchange. A typical step scripts a reply with answer, awaits the gateway call, then uses
 * expectSent to compare the recorded request and wipe the server for the next step. Steps that
 * expect a refusal go through failureOf and expectFixedFailure instead, and clear the server by
 * hand where a leftover would disturb what follows. Refusals come in two kinds: bad arguments,
 * after which the request count must be zero, and replies that are malformed or disagree with what
 * was asked.
 */
#include "core/json.h"
#include "services/control_plane/account_settings/account_settings.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;

// Upper case here and lower case in kConnPath, so the calls that take this ID also prove that the
// gateway lowers it before it builds a path or body.
const QString kConnUpper = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QByteArray kConnPath =
    "/v1/account/provider-connections/0f8fad5b-d9cb-469f-a165-70867728950e";
// Upper case for the same reason: kProfilePath and the expected request bodies hold the lower-case
// form.
const QString kProfile = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QByteArray kProfilePath = "/v1/account/model-profiles/7c9e6679-7425-40de-944b-e07fc1f90ae7";
// Nothing in the key needs JSON escaping, so it appears in the expected bodies exactly as written
// here. Its 23 characters keep it clear of the 19 that are refused below.
const QString kKey = QStringLiteral("sk-0123456789abcdefghij");

// Builds the reply from the three values that the tests vary to make it agree or disagree with a
// request. The label is pasted into the JSON text unescaped, so it must hold no quote or
// backslash. The list test cuts the wrapper off by length, so the text before the inner object has
// to stay 14 characters long.
QByteArray connectionReply(const char *label = "Work", bool enabled = true, bool configured = true)
{
    return QStringLiteral(R"({"connection":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                          R"("scope":"personal","provider":"openai","provider_name":"OpenAI",)"
                          R"("label":"%1","enabled":%2,"api_key_configured":%3}})")
        .arg(QString::fromUtf8(label), enabled ? "true" : "false", configured ? "true" : "false")
        .toUtf8();
}

// Name and model are pasted in unescaped, as in connectionReply. The connection ID is the
// lower-case form of kConnUpper, which the successful create call passes. The wrapper before the
// inner object must stay 11 characters long for the list test that strips it.
QByteArray personalReply(const char *name = "Fast", const char *model = "gpt-x")
{
    return QStringLiteral(
               R"({"profile":{"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7",)"
               R"("scope":"personal","name":"%1",)"
               R"("connection_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
               R"("connection_label":"Work","provider":"openai","provider_name":"OpenAI",)"
               R"("model":"%2","enabled":true,"available":true,"is_default":false,)"
               R"("default_source":null}})")
        .arg(QString::fromUtf8(name), QString::fromUtf8(model))
        .toUtf8();
}

class AccountSettingsApiTest : public test::GatewayTest {
protected:
    AccountSettingsGateway &api() { return gateway->accountSettings(); }
    // Compares the recorded request in full, then resets the server. Call it after the gateway
    // call has been awaited, and once per call, because the request is gone afterwards.
    void expectSent(const QByteArray &method, const QByteArray &path, const QByteArray &body)
    {
        const auto sent = onlyRequest();
        EXPECT_EQ(sent.method, method);
        EXPECT_EQ(sent.path, path);
        // None of these endpoints takes parameters in the URL, so the query has to be empty.
        EXPECT_EQ(sent.query, QByteArray());
        EXPECT_EQ(sent.body, body);
        // The content type depends on the body: a request without one, such as GET or DELETE, goes
        // out as plain text, and one with a body as JSON.
        EXPECT_EQ(sent.header("content-type"),
                  body.isEmpty() ? QByteArray("text/plain; charset=utf-8") : "application/json");
        // Without this the next onlyRequest would also find this request, and a later step could
        // be answered by a reply scripted for this one.
        server.clearRequests();
        server.clearReplies();
    }
};

TEST_F(AccountSettingsApiTest, ProviderConnectionRequests)
{
    // The label is passed with blanks around it but expected as "Work" in the body, so it is
    // trimmed before sending. The reply carries the trimmed label too, since a reply with another
    // label is refused.
    answer("POST", "/v1/account/provider-connections", connectionReply());
    const auto created = test::await(api().createAccountProviderConnection(
        QStringLiteral("openai"), QStringLiteral("  Work "), kKey, true));
    EXPECT_TRUE(created.apiKeyConfigured);
    expectSent(
        "POST", "/v1/account/provider-connections",
        R"({"provider":"openai","label":"Work","api_key":"sk-0123456789abcdefghij","enabled":true})");

    // A null key leaves api_key out of the body altogether instead of sending an empty string, and
    // the scripted connection accordingly reports that no key is configured.
    answer("POST", "/v1/account/provider-connections", connectionReply("Work", false, false));
    test::await(api().createAccountProviderConnection(QStringLiteral("openai"),
                                                      QStringLiteral("Work"), QString(), false));
    expectSent("POST", "/v1/account/provider-connections",
               R"({"provider":"openai","label":"Work","enabled":false})");

    // An update sends only the settings that have a value. Here the label is nullopt, so the body
    // holds enabled alone, and false still counts as a value.
    answer("PUT", kConnPath, connectionReply("Work", false));
    test::await(api().updateAccountProviderConnection(kConnUpper, std::nullopt, false));
    expectSent("PUT", kConnPath, R"({"enabled":false})");

    // With both settings given, both are sent, and the new label is trimmed just as on creation.
    answer("PUT", kConnPath, connectionReply("Home"));
    test::await(api().updateAccountProviderConnection(kConnUpper, QStringLiteral(" Home"), true));
    expectSent("PUT", kConnPath, R"({"label":"Home","enabled":true})");

    answer("POST", kConnPath + "/rotate-key", connectionReply());
    test::await(api().rotateAccountProviderConnectionKey(kConnUpper, kKey));
    expectSent("POST", kConnPath + "/rotate-key", R"({"api_key":"sk-0123456789abcdefghij"})");

    // A deletion is confirmed by an object that holds the deleted flag and the ID, not by a whole
    // connection.
    answer("DELETE", kConnPath,
           R"({"connection":{"deleted":true,"id":"0f8fad5b-d9cb-469f-a165-70867728950e"}})");
    test::await(api().deleteAccountProviderConnection(kConnUpper));
    expectSent("DELETE", kConnPath, "");
}

TEST_F(AccountSettingsApiTest, ProviderConnectionRefusalsSendNothing)
{
    // Each call is stored as a function so that it runs inside the loop, against the gateway that
    // the fixture made for this test.
    struct Case {
        const char *name;
        std::function<QCoro::Task<AccountProviderConnection>(AccountSettingsGateway &)> call;
        QString sentence;
    };
    const Case cases[] = {
        {"provider",
         [](auto &a) { return a.createAccountProviderConnection("OpenAI", "Work", kKey, true); },
         "Choose a supported AI provider."},
        {"label of 161 bytes",
         [](auto &a) {
             // The limit counts UTF-8 bytes, not characters: 80 letters of two bytes each make
             // 160, and the final "a" makes 161, although the label is only 81 characters long.
             return a.createAccountProviderConnection("openai", QString(80, QChar(0xE9)) + u'a',
                                                      kKey, true);
         },
         "The connection label is invalid."},
        {"key of 19",
         [](auto &a) {
             // One character short of the 20 used in the next case, so length alone is enough to
             // refuse it.
             return a.createAccountProviderConnection("openai", "Work", QString(19, u'k'), true);
         },
         "The provider API key is invalid."},
        {"key of blanks",
         [](auto &a) {
             // Twenty characters long, so what is refused here is the content: blanks do not make
             // a key.
             return a.createAccountProviderConnection("openai", "Work", QString(20, u' '), true);
         },
         "The provider API key is invalid."},
        {"update nothing",
         [](auto &a) {
             // The ID is valid, which leaves the absence of both settings as the only reason to
             // refuse.
             return a.updateAccountProviderConnection(kConnUpper, std::nullopt, std::nullopt);
         },
         "Choose a provider connection setting to update."},
        {"update bad id",
         [](auto &a) { return a.updateAccountProviderConnection("conn-1", std::nullopt, true); },
         "This provider connection ID is invalid."},
        {"rotate key with a blank",
         [](auto &a) {
             // Nineteen letters and a blank make 20 characters, so the trailing blank cannot be
             // used to reach the length.
             return a.rotateAccountProviderConnectionKey(kConnUpper, QString(19, u'k') + u' ');
         },
         "The provider API key is invalid."},
    };
    for (const Case &c : cases)
        expectFixedFailure(failureOf(c.call(api())), c.sentence);
    // This ID would change the request path if it were put there as it stands, so it has to be
    // refused before a URL is built.
    expectFixedFailure(failureOf(api().deleteAccountProviderConnection("../x")),
                       "This provider connection ID is invalid.");
    // No reply was scripted and no request arrived, which shows that all the refusals above were
    // decided locally.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AccountSettingsApiTest, ProviderConnectionRepliesThatDoNotMatch)
{
    // The reply is well formed, but its label is "Other" where "Work" was sent. Creation compares
    // the two and does not accept just any valid connection.
    answer("POST", "/v1/account/provider-connections", connectionReply("Other"));
    expectFixedFailure(
        failureOf(api().createAccountProviderConnection("openai", "Work", kKey, true)),
        "The Orvo server returned a different provider connection.");
    // The request asks for enabled false and the reply still says true, so the update is not
    // reported as done.
    answer("PUT", kConnPath, connectionReply("Work", true));
    expectFixedFailure(
        failureOf(api().updateAccountProviderConnection(kConnUpper, std::nullopt, false)),
        "The Orvo server updated a different provider connection.");
    // After a rotation the connection must report a configured key. The ID matches here, so the
    // false flag is what fails.
    answer("POST", kConnPath + "/rotate-key", connectionReply("Work", true, false));
    expectFixedFailure(failureOf(api().rotateAccountProviderConnectionKey(kConnUpper, kKey)),
                       "The Orvo server rotated a different provider connection.");
    // The ID is right but deleted is false, and a status of success does not make up for that.
    answer("DELETE", kConnPath,
           R"({"connection":{"deleted":false,"id":"0f8fad5b-d9cb-469f-a165-70867728950e"}})");
    expectFixedFailure(failureOf(api().deleteAccountProviderConnection(kConnUpper)),
                       "The Orvo server returned an invalid provider connection deletion result.");
    // An empty body is not valid JSON, so it fails in parsing, before the deletion result is
    // looked at. The sentence differs from the one above for that reason.
    server.reply("DELETE", kConnPath, test::ScriptedReply::json(200, ""));
    expectFixedFailure(failureOf(api().deleteAccountProviderConnection(kConnUpper)),
                       "The Orvo server returned invalid JSON.");
    // A reply that names the key is refused, and no sentence carries the key that was sent.
    server.clearReplies();
    // Starts from the reply that the first test accepts for this same rotation, so the inserted
    // api_key member is the only thing that can cause the refusal.
    QByteArray withKey = connectionReply();
    withKey.replace("\"enabled\"", "\"api_key\":\"sk-0123456789abcdefghij\",\"enabled\"");
    answer("POST", kConnPath + "/rotate-key", withKey);
    const auto leaked = failureOf(api().rotateAccountProviderConnectionKey(kConnUpper, kKey));
    expectFixedFailure(leaked, "The Orvo server returned an invalid provider connection.");
    EXPECT_FALSE(leaked->message().contains(kKey));
}

TEST_F(AccountSettingsApiTest, ProviderConnectionList)
{
    // The wrapper {"connection": is 14 characters long, so mid(14) starts at the inner object and
    // chopped(1) drops the closing brace of the wrapper.
    const QByteArray entry = connectionReply().mid(14).chopped(1); // the connection object
    const auto listOf = [&](int count) {
        QByteArrayList entries;
        for (int i = 0; i < count; ++i)
            entries.append(entry);
        return "{\"connections\":[" + entries.join(',') + "]}";
    };
    // Fifty entries is the largest list accepted; 51 in the loop below is the first one refused.
    // The entries are identical, so repeated IDs are not an error.
    answer("GET", "/v1/account/provider-connections", listOf(50));
    EXPECT_EQ(test::await(api().listAccountProviderConnections()).size(), 50);
    expectSent("GET", "/v1/account/provider-connections", "");
    // Too many entries, an object in place of the array and a missing member all end in the same
    // sentence about the list.
    for (const QByteArray &body :
         {listOf(51), QByteArray(R"({"connections":{}})"), QByteArray("{}")}) {
        answer("GET", "/v1/account/provider-connections", body);
        expectFixedFailure(failureOf(api().listAccountProviderConnections()),
                           "The Orvo server returned an invalid provider connection list.");
    }
    // Here the list itself is fine and its entry is not, so the sentence names the connection and
    // not the list.
    answer("GET", "/v1/account/provider-connections", R"({"connections":[{"id":"x"}]})");
    expectFixedFailure(failureOf(api().listAccountProviderConnections()),
                       "The Orvo server returned an invalid provider connection.");
}

TEST_F(AccountSettingsApiTest, BotAssignment)
{
    const QByteArray path = "/v1/computers/bot-1/model-profile";
    // Shared by the GET and by the PUT and DELETE replies below. Both profile IDs are null, which
    // is a valid state: the bot has no profile.
    const QByteArray assignment =
        R"({"bot_id":"bot-1","profile_id":null,"assigned_profile_id":null})";
    // Reading takes the record from the assignment member, and the null profile beside it does no
    // harm. Replies to a change carry the same record under profile instead, as the loop below
    // shows.
    answer("GET", path, "{\"profile\":null,\"assignment\":" + assignment + "}");
    EXPECT_EQ(test::await(api().getBotModelProfile("bot-1")).profileId, std::nullopt);
    expectSent("GET", path, "");
    // A null profile ID inside the record is accepted, but a null record is not.
    answer("GET", path, R"({"profile":null,"assignment":null})");
    expectFixedFailure(failureOf(api().getBotModelProfile("bot-1")),
                       "The Orvo server returned an invalid model assignment.");
    // The refused read did not go through expectSent, so its request is still recorded and would
    // be counted with the first one in the loop.
    server.clearReplies();
    server.clearRequests();

    struct Case {
        const char *name;
        std::optional<QString> profile;
        std::optional<QString> effort;
        // Tells an effort that was left out from one that was set to nothing. When false, the
        // effort is not sent even if given; when true, nullopt is sent as null.
        bool specified;
        QByteArray method;
        QByteArray body;
    };
    // The first two rows differ only in the flag: the same "high" is dropped with false and sent
    // with true. In the last row the missing profile turns the call into a DELETE without a body,
    // whatever the flag says.
    const Case cases[] = {
        {"profile alone", kProfile, QStringLiteral("high"), false, "PUT",
         R"({"profile_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7"})"},
        {"with an effort", kProfile, QStringLiteral("high"), true, "PUT",
         R"({"profile_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","reasoning_effort":"high"})"},
        {"inherit the effort", kProfile, std::nullopt, true, "PUT",
         R"({"profile_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","reasoning_effort":null})"},
        {"remove", std::nullopt, std::nullopt, true, "DELETE", ""},
    };
    for (const Case &c : cases) {
        answer(c.method, path, "{\"profile\":" + assignment + "}");
        test::await(api().assignBotModelProfile("bot-1", c.profile, c.effort, c.specified));
        expectSent(c.method, path, c.body);
    }

    // The effort is checked even though the flag is false and it would not have been sent.
    expectFixedFailure(failureOf(api().assignBotModelProfile("bot-1", kProfile, "extreme", false)),
                       "The reasoning effort is invalid.");
    // A bot ID is not a UUID, since "bot-1" is accepted, but it may not begin with a hyphen.
    expectFixedFailure(failureOf(api().assignBotModelProfile("-bot", kProfile)),
                       "This teammate ID is invalid.");
    expectFixedFailure(failureOf(api().assignBotModelProfile("bot-1", QStringLiteral("p-1"))),
                       "This model profile ID is invalid.");
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AccountSettingsApiTest, Catalogue)
{
    // The record leaves out the flags such as enabled, and still reads: ID, name, provider and
    // model are enough.
    answer("GET", "/v1/model-profiles",
           R"({"profiles":[{"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","name":"Fast",)"
           R"("provider":"openai","model":"gpt-x","reasoning_efforts":["low","x"]}]})");
    const auto catalogue = test::await(api().listModelProfiles());
    // Stops the test here if the list is empty, because the next line indexes its first entry.
    ASSERT_EQ(catalogue.size(), 1);
    // One unknown effort empties the whole list: "low" is not kept when "x" stands beside it.
    EXPECT_TRUE(catalogue[0].reasoningEfforts.isEmpty());
    expectSent("GET", "/v1/model-profiles", "");
    answer("GET", "/v1/model-profiles", R"({"profiles":{}})");
    expectFixedFailure(failureOf(api().listModelProfiles()),
                       "The Orvo server returned an invalid model profile catalogue.");
    // One bad entry, here with an empty model, fails the whole catalogue; it is not skipped.
    answer(
        "GET", "/v1/model-profiles",
        R"({"profiles":[{"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","name":"F","provider":"o","model":""}]})");
    expectFixedFailure(failureOf(api().listModelProfiles()),
                       "The Orvo server returned an invalid model profile.");
}

TEST_F(AccountSettingsApiTest, PersonalProfiles)
{
    answer("POST", "/v1/account/model-profiles", personalReply());
    // The name is trimmed before sending, and the body says enabled true although the call passes
    // no such argument.
    test::await(api().createAccountModelProfile(kConnUpper, "gpt-x", " Fast "));
    expectSent(
        "POST", "/v1/account/model-profiles",
        R"({"name":"Fast","connection_id":"0f8fad5b-d9cb-469f-a165-70867728950e","model":"gpt-x","enabled":true})");

    answer("PUT", kProfilePath, personalReply("Slow"));
    // Fields left unset in the change are not sent, so the body below holds just the name and the
    // flag.
    AccountModelProfileChange change;
    change.name = QStringLiteral("Slow");
    change.enabled = true;
    test::await(api().updateAccountModelProfile(kProfile, change));
    expectSent("PUT", kProfilePath, R"({"name":"Slow","enabled":true})");

    // The reply keeps the old name but has model "other" where "gpt-x" was asked for, so the
    // setting that was changed is compared with the reply.
    answer("PUT", kProfilePath, personalReply("Fast", "other"));
    AccountModelProfileChange model;
    model.model = QStringLiteral("gpt-x");
    expectFixedFailure(failureOf(api().updateAccountModelProfile(kProfile, model)),
                       "The Orvo server updated a different account model profile.");
    server.clearReplies();
    answer("POST", "/v1/account/model-profiles", personalReply("Other"));
    expectFixedFailure(failureOf(api().createAccountModelProfile(kConnUpper, "gpt-x", "Fast")),
                       "The Orvo server returned a different account model profile.");
    server.clearReplies();

    answer("DELETE", kProfilePath,
           R"({"profile":{"deleted":true,"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7"}})");
    test::await(api().deleteAccountModelProfile(kProfile));
    server.clearRequests();
    server.clearReplies();
    // The flag is true, but the ID is that of the connection. A deletion counts only when the
    // reply names the profile that was asked for.
    answer("DELETE", kProfilePath,
           R"({"profile":{"deleted":true,"id":"0f8fad5b-d9cb-469f-a165-70867728950e"}})");
    expectFixedFailure(failureOf(api().deleteAccountModelProfile(kProfile)),
                       "The Orvo server returned an invalid model profile deletion result.");
    // Drops the request of the refused deletion, so that the count at the end covers the local
    // refusals alone.
    server.clearRequests();

    struct Refused {
        const char *name;
        std::function<QCoro::Task<AccountModelProfile>(AccountSettingsGateway &)> call;
        QString sentence;
    };
    // Some rows fix the order of the checks. In "name first" all three arguments are bad and the
    // name is reported; in "bad profile id" the change is empty as well, and the ID is reported.
    const Refused refusals[] = {
        {"model with a space",
         [](auto &a) { return a.createAccountModelProfile(kConnUpper, "gpt x", "Fast"); },
         "The model ID is invalid."},
        {"model of 201",
         [](auto &a) {
             return a.createAccountModelProfile(kConnUpper, QString(201, u'm'), "Fast");
         },
         "The model ID is invalid."},
        {"name first", [](auto &a) { return a.createAccountModelProfile("c", "gpt x", " "); },
         "The profile name is invalid."},
        {"connection id", [](auto &a) { return a.createAccountModelProfile("c", "gpt-x", "Fast"); },
         "This provider connection ID is invalid."},
        {"nothing to change", [](auto &a) { return a.updateAccountModelProfile(kProfile, {}); },
         "Choose a model profile setting to update."},
        {"bad profile id", [](auto &a) { return a.updateAccountModelProfile("p", {}); },
         "This model profile ID is invalid."},
    };
    for (const Refused &c : refusals)
        expectFixedFailure(failureOf(c.call(api())), c.sentence);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AccountSettingsApiTest, PersonalProfileListOfAtMost100)
{
    // Here the wrapper {"profile": is 11 characters long, so the cut starts at 11 and again drops
    // one closing brace.
    const QByteArray entry = personalReply().mid(11).chopped(1);
    const auto listOf = [&](int count) {
        QByteArrayList entries;
        for (int i = 0; i < count; ++i)
            entries.append(entry);
        return "{\"profiles\":[" + entries.join(',') + "]}";
    };
    answer("GET", "/v1/account/model-profiles", listOf(100));
    EXPECT_EQ(test::await(api().listAccountModelProfiles()).size(), 100);
    server.clearReplies();
    // One entry past the limit. The list is refused as a whole, not cut down to 100.
    answer("GET", "/v1/account/model-profiles", listOf(101));
    expectFixedFailure(failureOf(api().listAccountModelProfiles()),
                       "The Orvo server returned an invalid account model profile list.");
}

TEST_F(AccountSettingsApiTest, AccountDefault)
{
    answer(
        "PUT", "/v1/account/model-default",
        R"({"default":{"profile_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","default_source":"personal"}})");
    EXPECT_EQ(test::await(api().setAccountDefaultModelProfile(kProfile)).defaultSource,
              QStringLiteral("personal"));
    expectSent("PUT", "/v1/account/model-default",
               R"({"profile_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7"})");

    // No profile means a reset, sent as DELETE without a body. Both members come back null, which
    // equals a default-constructed record.
    answer("DELETE", "/v1/account/model-default",
           R"({"default":{"profile_id":null,"default_source":null}})");
    EXPECT_EQ(test::await(api().setAccountDefaultModelProfile(std::nullopt)),
              AccountModelDefault{});
    expectSent("DELETE", "/v1/account/model-default", "");

    struct Case {
        const char *name;
        std::optional<QString> profile;
        QByteArray method;
        QByteArray reply;
        QString sentence;
    };
    // The first two replies are valid records that contradict the request: a personal default
    // after a reset, and another profile than the one chosen. The third is refused as a record,
    // because an ID needs a source.
    const Case cases[] = {
        {"reset still personal", std::nullopt, "DELETE",
         R"({"default":{"profile_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","default_source":"personal"}})",
         "The Orvo server returned an invalid reset model default."},
        {"another profile", kProfile, "PUT",
         R"({"default":{"profile_id":"0f8fad5b-d9cb-469f-a165-70867728950e","default_source":"shared"}})",
         "The Orvo server selected a different account model profile."},
        {"id without a source", kProfile, "PUT",
         R"({"default":{"profile_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","default_source":null}})",
         "The Orvo server returned an invalid account model default."},
    };
    for (const Case &c : cases) {
        // Two rows use the same method and path, so the earlier reply must go first. Requests may
        // pile up here, since nothing below counts them.
        server.clearReplies();
        answer(c.method, "/v1/account/model-default", c.reply);
        expectFixedFailure(failureOf(api().setAccountDefaultModelProfile(c.profile)), c.sentence);
    }
}

} // namespace
} // namespace orvo
