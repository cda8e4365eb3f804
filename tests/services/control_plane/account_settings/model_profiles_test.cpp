/*
 * Checks how model profile records are read from JSON and written back, with no server involved.
 * JSON text goes through parsed into a fromJson call, and localFailure turns a refusal into its
 * sentence, or nullopt when the input is accepted. The cases separate fields that fail the whole
 * record, such as IDs, from optional ones that fall back to false, nullopt or an empty list.
 * Personal profiles are held to stricter rules than catalogue entries.
 */
#include "core/json.h"
#include "services/control_plane/account_settings/model_profiles.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

// Both are in lower case, the form a record holds after reading, while the JSON in many of the
// tests gives the same IDs in upper case.
const QString kProfileA = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kProfileB = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// A valid record that the cases below alter one key at a time. It has to stay valid, or every
// refusal there would pass for the wrong reason.
Json personalProfileSample()
{
    return parsed(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","scope":"personal",
        "name":"Fast","connection_id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7",
        "connection_label":"Work","provider":"anthropic","provider_name":"Anthropic",
        "model":"claude-x","enabled":true,"available":false,"is_default":false,
        "default_source":null})");
}

TEST(ModelProfileHelpers, ReasoningEfforts)
{
    struct Case {
        const char *json;
        QStringList efforts;
    };
    // Order and duplicates are kept as they come. A single unknown, null or non-text entry empties
    // the list, names are case-sensitive, and a value that is not an array gives an empty list,
    // not a failure.
    const Case cases[] = {
        {R"(["low","high"])", {"low", "high"}},
        {R"(["max","minimal","max"])", {"max", "minimal", "max"}},
        {R"(["low","x"])", {}},
        {R"(["low",null])", {}},
        {R"(["low",3])", {}},
        {R"(["LOW"])", {}},
        {R"("low")", {}},
        {R"(null)", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(model_profiles::reasoningEfforts(parsed(c.json)), c.efforts) << c.json;
    EXPECT_EQ(model_profiles::reasoningEffort("xhigh"), QStringLiteral("xhigh"));
    // A single effort that is unknown or not text gives nullopt, so callers see it as absent.
    EXPECT_EQ(model_profiles::reasoningEffort("extreme"), std::nullopt);
    EXPECT_EQ(model_profiles::reasoningEffort(3), std::nullopt);
}

TEST(ModelProfileHelpers, ModelIds)
{
    struct Case {
        const char *name;
        QString model;
        bool valid;
    };
    // The limit lies between 200 and 201 characters. Slash, colon and hyphen are allowed, while a
    // space or a letter outside ASCII is refused.
    const Case cases[] = {
        {"plain", QStringLiteral("openai/gpt-x:beta"), true},
        {"200", QString(200, u'm'), true},
        {"201", QString(201, u'm'), false},
        {"empty", QString(), false},
        {"space", QStringLiteral("gpt x"), false},
        {"non-ASCII letter", QStringLiteral("gpt-\u00e9"), false},
    };
    for (const Case &c : cases) {
        const auto failure = localFailure([&] { model_profiles::modelId(c.model); });
        EXPECT_EQ(failure, c.valid
                               ? std::nullopt
                               : std::optional<QString>(QStringLiteral("The model ID is invalid.")))
            << c.name;
    }
}

TEST(ModelProfileRecords, Catalogue)
{
    // Mixes good and wrongly typed optional fields in one record, to show that the wrong ones do
    // not fail it. The unknown reasoning_effort is passed over too.
    const ModelProfile profile =
        ModelProfile::fromJson(parsed(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",
        "name":"Fast","provider":"openai","model":"gpt-x","enabled":"true","available":true,
        "is_default":1,"reasoning_capabilities_verified":true,"reasoning_efforts":["low","high"],
        "default_reasoning_effort":"low","reasoning_effort":"bogus"})"));
    EXPECT_EQ(profile.id, kProfileA);
    // Only a real JSON true counts: the text "true" here and the number 1 for is_default both read
    // as false.
    EXPECT_FALSE(profile.enabled);
    EXPECT_TRUE(profile.available);
    EXPECT_FALSE(profile.isDefault);
    EXPECT_TRUE(profile.reasoningCapabilitiesVerified);
    EXPECT_EQ(profile.reasoningEfforts, (QStringList{"low", "high"}));
    EXPECT_EQ(profile.defaultReasoningEffort, QStringLiteral("low"));

    // A required field fails the record when it is malformed, empty, missing or of the wrong type,
    // and so does a value that is not an object.
    const char *bad[] = {
        R"({"id":"x","name":"n","provider":"p","model":"m"})",
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"n","provider":"p","model":""})",
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","provider":"p","model":"m"})",
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"n","provider":1,"model":"m"})",
        R"("profile")",
    };
    for (const char *json : bad) {
        EXPECT_EQ(localFailure([&] { ModelProfile::fromJson(parsed(json)); }),
                  QStringLiteral("The Orvo server returned an invalid model profile."))
            << json;
    }
}

TEST(ModelProfileRecords, Assignment)
{
    const auto assignment = BotModelProfileAssignment::fromJson(parsed(R"({"bot_id":"bot-1",
        "profile_id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","assigned_profile_id":null,
        "is_default":true,"available":true,"name":7,"reasoning_efforts":["low"],
        "reasoning_effort":"low"})"));
    EXPECT_EQ(assignment.profileId, kProfileB);
    // Null is kept apart from a real ID, so a bot can have a profile in effect while none is
    // assigned to it directly.
    EXPECT_EQ(assignment.assignedProfileId, std::nullopt);
    EXPECT_TRUE(assignment.isDefault);
    // The number 7 is not text, so the name is dropped and the rest of the record stands.
    EXPECT_EQ(assignment.name, std::nullopt);
    EXPECT_EQ(assignment.reasoningEffort, QStringLiteral("low"));

    // Unlike the name, IDs are strict: the bot ID must be present, and a profile ID that is given
    // must be a UUID or null.
    const char *bad[] = {
        R"({"profile_id":null})",
        R"({"bot_id":"b","profile_id":"p-1"})",
        R"({"bot_id":"b","assigned_profile_id":5})",
        R"(null)",
    };
    for (const char *json : bad) {
        EXPECT_EQ(localFailure([&] { BotModelProfileAssignment::fromJson(parsed(json)); }),
                  QStringLiteral("The Orvo server returned an invalid model assignment."))
            << json;
    }
}

TEST(ModelProfileRecords, CatalogueAndAssignmentReadBackAsWritten)
{
    const ModelProfile profile =
        ModelProfile::fromJson(parsed(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",
        "name":"Thorough","provider":"openai","model":"o3","enabled":true,"available":true,
        "is_default":false,"reasoning_capabilities_verified":true,
        "reasoning_efforts":["medium","high"],"default_reasoning_effort":"high"})"));
    // Writing gives the lower-case ID, so the output differs from the input in that one place.
    // Reading it again must yield an equal record.
    EXPECT_EQ(profile.toJson(), parsed(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e",
        "name":"Thorough","provider":"openai","model":"o3","enabled":true,"available":true,
        "is_default":false,"reasoning_capabilities_verified":true,
        "reasoning_efforts":["medium","high"],"default_reasoning_effort":"high"})"));
    EXPECT_EQ(ModelProfile::fromJson(profile.toJson()), profile);

    const auto assignment = BotModelProfileAssignment::fromJson(parsed(R"({"bot_id":"bot-1",
        "profile_id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","assigned_profile_id":null,
        "is_default":true,"available":true,"name":"Fast","reasoning_efforts":["low"],
        "reasoning_effort":"low"})"));
    EXPECT_EQ(assignment.botId, QStringLiteral("bot-1"));
    // Fields missing from the input are written out with their fallback values:
    // reasoning_capabilities_verified as false and default_reasoning_effort as null.
    EXPECT_EQ(assignment.toJson(), parsed(R"({"bot_id":"bot-1",
        "profile_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","assigned_profile_id":null,
        "is_default":true,"available":true,"name":"Fast","reasoning_capabilities_verified":false,
        "reasoning_efforts":["low"],"default_reasoning_effort":null,"reasoning_effort":"low"})"));
    EXPECT_EQ(BotModelProfileAssignment::fromJson(assignment.toJson()), assignment);
}

TEST(ModelProfileRecords, PersonalProfile)
{
    const AccountModelProfile profile = AccountModelProfile::fromJson(personalProfileSample());
    // The expected record lists seven values. Scope, connection label and provider are not among
    // them, yet the cases below show that they are still checked on reading.
    EXPECT_EQ(profile, (AccountModelProfile{kProfileA, "Fast", kProfileB, "Anthropic", "claude-x",
                                            true, false}));

    struct Case {
        const char *name;
        const char *key;
        // Null stands for removing the key, except for api_key, where the null itself is stored.
        Json value;
        bool valid = false;
    };
    // The name limit counts characters: 160 accented letters pass although they take 320 bytes in
    // UTF-8. A default_source may be "shared", but the scope may not.
    const Case cases[] = {
        {"api key null", "api_key", nullptr},
        {"scope shared", "scope", "shared"},
        {"name of 160 characters", "name", QString(160, QChar(0xE9)).toStdString(), true},
        {"name of 161", "name", QString(161, u'n').toStdString()},
        {"blank name", "name", "  "},
        {"connection id not a UUID", "connection_id", "c-1"},
        {"empty connection label", "connection_label", ""},
        {"unknown provider", "provider", "mistral"},
        {"provider name of 101", "provider_name", QString(101, u'p').toStdString()},
        {"model with a tab", "model", "claude\tx"},
        {"available missing", "available", nullptr},
        {"is default text", "is_default", "no"},
        {"source other", "default_source", "team"},
        {"source shared", "default_source", "shared", true},
    };
    for (const Case &c : cases) {
        Json value = personalProfileSample();
        // The api_key row has to keep its key, because it shows that the mere presence of that
        // member is refused, even with null as its value.
        if (c.value.is_null() && std::string(c.key) != "api_key")
            value.erase(c.key);
        else
            value[c.key] = c.value;
        const auto failure = localFailure([&] { AccountModelProfile::fromJson(value); });
        EXPECT_EQ(failure, c.valid
                               ? std::nullopt
                               : std::optional<QString>(QStringLiteral(
                                     "The Orvo server returned an invalid account model profile.")))
            << c.name;
    }
    // A value that is not an object gets the general sentence, without the word "account" that the
    // field checks use.
    EXPECT_EQ(localFailure([] { AccountModelProfile::fromJson(Json::array()); }),
              QStringLiteral("The Orvo server returned an invalid model profile."));
}

TEST(ModelProfileRecords, AccountDefault)
{
    // Two nulls are the valid way to say that there is no default.
    EXPECT_EQ(AccountModelDefault::fromJson(parsed(R"({"profile_id":null,"default_source":null})")),
              AccountModelDefault{});
    EXPECT_EQ(
        AccountModelDefault::fromJson(parsed(
            R"({"profile_id":"0F8FAD5B-D9CB-469F-A165-70867728950E","default_source":"shared"})")),
        (AccountModelDefault{kProfileA, QStringLiteral("shared")}));
    // ID and source must be both set or both null; the first two rows break that in either
    // direction. The others have a malformed ID, an unknown source and a value that is not an
    // object.
    const char *bad[] = {
        R"({"profile_id":"0f8fad5b-d9cb-469f-a165-70867728950e","default_source":null})",
        R"({"profile_id":null,"default_source":"personal"})",
        R"({"profile_id":"p","default_source":"personal"})",
        R"({"profile_id":"0f8fad5b-d9cb-469f-a165-70867728950e","default_source":"mine"})",
        R"(7)",
    };
    for (const char *json : bad) {
        EXPECT_EQ(localFailure([&] { AccountModelDefault::fromJson(parsed(json)); }),
                  QStringLiteral("The Orvo server returned an invalid account model default."))
            << json;
    }
}

} // namespace
} // namespace orvo
