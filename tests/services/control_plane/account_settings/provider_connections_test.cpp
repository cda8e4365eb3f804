/*
 * Feeds hand-made JSON and strings to the provider connection parser and to the account settings
 * rules, and compares each outcome with an expected value or a fixed sentence. No server takes
 * part: the rules are called directly, and localFailure turns a refusal into its message and a
 * success into nullopt. That lets one table hold accepted and refused input side by side.
 */
#include "core/json.h"
#include "services/control_plane/account_settings/account_settings_rules.h"
#include "services/control_plane/account_settings/provider_connections.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

// The rejection table changes one key of this record per row, so the record itself has to stay
// valid; otherwise the rows would be refused for the wrong reason. The upper-case id lets the
// reading test see the change to lower case.
Json providerConnectionSample()
{
    return parsed(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","scope":"personal",
        "provider":"openai","provider_name":"OpenAI","label":"Work","enabled":true,
        "api_key_configured":false})");
}

TEST(ProviderConnectionRecord, ReadsAndLowerCasesTheId)
{
    const auto connection = AccountProviderConnection::fromJson(providerConnectionSample());
    // The whole record is compared at once, so a value read into the wrong member shows up too.
    // The scope has no place among these values; it is only checked while reading.
    EXPECT_EQ(connection,
              (AccountProviderConnection{QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
                                         QStringLiteral("openai"), QStringLiteral("OpenAI"),
                                         QStringLiteral("Work"), true, false}));
}

TEST(ProviderConnectionRecord, RejectsABadConnection)
{
    struct Case {
        const char *name;
        const char *key;
        Json value; // null with `remove` drops the key
        // Tells a missing key from a key that is present with null, which a null value alone could
        // not.
        bool remove = false;
    };
    // The sample has no api_key, so the first two rows add one: a reply that carries the key is
    // refused, even when its value is null. Provider names are matched exactly, so "OpenAI" fails
    // where "openai" passes.
    const Case cases[] = {
        {"api key null", "api_key", nullptr},
        {"api key text", "api_key", "sk-live"},
        {"id not a UUID", "id", "conn-1"},
        {"scope shared", "scope", "shared"},
        {"scope missing", "scope", nullptr, true},
        {"unknown provider", "provider", "mistral"},
        {"provider upper case", "provider", "OpenAI"},
        {"empty provider name", "provider_name", ""},
        {"empty label", "label", ""},
        {"enabled text", "enabled", "true"},
        {"configured missing", "api_key_configured", nullptr, true},
    };
    for (const Case &c : cases) {
        Json value = providerConnectionSample();
        if (c.remove)
            value.erase(c.key);
        else
            value[c.key] = c.value;
        EXPECT_EQ(localFailure([&] { AccountProviderConnection::fromJson(value); }),
                  QStringLiteral("The Orvo server returned an invalid provider connection."))
            << c.name;
    }
    // An array has no named members, yet it must end in the same sentence and not in an error from
    // the JSON library.
    EXPECT_EQ(localFailure([] { AccountProviderConnection::fromJson(Json::array()); }),
              QStringLiteral("The Orvo server returned an invalid provider connection."));
}

TEST(ProviderConnectionRules, ApiKeys)
{
    const QString invalid = QStringLiteral("The provider API key is invalid.");
    struct Case {
        const char *name;
        QString key;
        bool valid;
    };
    // Lengths from 20 to 512 pass, and 19 and 513 fail. The bad-character rows use 19 letters plus
    // one character, so their length of 20 is fine and only the character can cause the refusal.
    // The printable row is 5 + 15 = 20 characters and includes '!' and '~', the two ends of
    // visible ASCII.
    const Case cases[] = {
        {"19 characters", QString(19, u'k'), false},
        {"20 characters", QString(20, u'k'), true},
        {"20 with a blank", QString(19, u'k') + u' ', false},
        {"20 with a non-ASCII letter", QString(19, u'k') + QChar(0xE9), false},
        {"20 with a tab", QString(19, u'k') + u'\t', false},
        {"every printable character", QStringLiteral("!~0aZ") + QString(15, u'k'), true},
        {"512", QString(512, u'k'), true},
        {"513", QString(513, u'k'), false},
    };
    for (const Case &c : cases) {
        const auto failure = localFailure([&] { account_settings::requiredApiKey(c.key); });
        EXPECT_EQ(failure, c.valid ? std::nullopt : std::optional<QString>(invalid)) << c.name;
    }
    // A null string means that no key was given and yields none. Blanks alone count as a key that
    // was given, so they are refused.
    EXPECT_EQ(account_settings::optionalApiKey(QString()), std::nullopt);
    EXPECT_EQ(localFailure([] { account_settings::optionalApiKey(QStringLiteral("   ")); }),
              invalid);
}

TEST(ProviderConnectionRules, InputTextCountsUtf8Bytes)
{
    const QString invalid = QStringLiteral("The connection label is invalid.");
    const QString noun = QStringLiteral("connection label");
    struct Case {
        const char *name;
        QString label;
        std::optional<QString> result; // none: refused
    };
    // U+00E9 takes two bytes in UTF-8, so 80 of them make 160 bytes and pass once the outer blanks
    // are gone. One more "a" makes 161 bytes and fails, although the text has only 81 characters.
    // The control character sits inside the word, where trimming can't remove it.
    const Case cases[] = {
        {"160 bytes after trimming", QStringLiteral("  ") + QString(80, QChar(0xE9)) + u' ',
         QString(80, QChar(0xE9))},
        {"161 bytes in 81 characters", QString(80, QChar(0xE9)) + u'a', std::nullopt},
        {"blank", QStringLiteral(" \t "), std::nullopt},
        {"control character", QStringLiteral("Wo\u0085rk"), std::nullopt},
    };
    for (const Case &c : cases) {
        if (c.result) {
            EXPECT_EQ(account_settings::inputText(c.label, noun), *c.result) << c.name;
        } else {
            EXPECT_EQ(localFailure([&] { account_settings::inputText(c.label, noun); }), invalid)
                << c.name;
        }
    }
}

TEST(ProviderConnectionRules, DeletionResult)
{
    // Upper case here and lower case in the replies: the two must still match as the same id.
    const QString id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    const QString invalid =
        QStringLiteral("The Orvo server returned an invalid provider connection deletion result.");
    struct Case {
        const char *json;
        bool valid;
    };
    // Only the JSON value true together with the requested id confirms a deletion. The text
    // "true", a missing member or another id is refused.
    const Case cases[] = {
        {R"({"deleted":true,"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})", true},
        {R"({"deleted":false,"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})", false},
        {R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})", false},
        {R"({"deleted":"true","id":"0f8fad5b-d9cb-469f-a165-70867728950e"})", false},
        {R"({"deleted":true,"id":"7c9e6679-7425-40de-944b-e07fc1f90ae7"})", false},
        {R"({"deleted":true})", false},
        {R"([true])", false},
    };
    for (const Case &c : cases) {
        const auto failure = localFailure([&] {
            account_settings::validateDeleted(parsed(c.json), id,
                                              QStringLiteral("provider connection"));
        });
        EXPECT_EQ(failure, c.valid ? std::nullopt : std::optional<QString>(invalid)) << c.json;
    }
}

} // namespace
} // namespace orvo
