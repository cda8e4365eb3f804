/*
 * Checks the rules for accepting and comparing signed update metadata: version order, artifact
 * choice, canonical JSON, notes, and the envelope that carries a signed record. The plain tests
 * call one function each with hand-written values. The fixture tests build a valid record, change
 * one thing, sign the result with a key made for that test and pass it to verifyEnvelope. Since
 * the changed bytes are signed again, a refusal comes from the rule under test and not from a
 * broken signature. Failures are compared as one string of code and sentence, so rewording a
 * message breaks these tests too.
 */
#include "services/updates/client_update_exception.h"
#include "services/updates/client_update_release.h"

#include "support/update_signing.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace orvo::test::update_release {
namespace {

using client_update::compareVersions;
using client_update::verifyEnvelope;
using nlohmann::json;

// Has the form a record's digest must have, 64 lower-case hex digits. The same length in upper
// case is refused in the field table below.
const QString kSha = QString(64, u'a');

// What verifying `body` under `key` gives: "ok" or the failure's code and sentence.
QString outcome(const QByteArray &body, const QString &key)
{
    try {
        // The channel asked for is fixed at stable, which is why a correctly signed record that
        // names beta is refused. The empty callback does nothing.
        verifyEnvelope(body, key, QStringLiteral("stable"), [] {});
        return QStringLiteral("ok");
    } catch (const ClientUpdateException &error) {
        // Joins both parts because several failures share the code invalid_metadata and differ
        // only in their sentence. Other exception types are not caught here and fail the test by
        // themselves.
        return error.code() + QStringLiteral(": ") + error.message();
    }
}

// Gives each test a fresh key and a record that verifies as it stands. verify() signs the
// canonical form of a record and is for field rules; verifyBytes() signs bytes exactly as given
// and is for input that the canonical writer would never produce.
class SignedReleaseTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the key is new each time as well. Its
    // public half plays the part of the key built into the client.
    UpdateSigningKey key = UpdateSigningKey::generate();

    // Returns a new value on each call, so a test can change its copy without touching the next
    // case. The single artifact is for Linux, where no ed_signature is needed; the macOS cases
    // switch the platform to bring that rule in.
    json record() const
    {
        json made = releaseRecord(QStringLiteral("1.4.0"), 7);
        made["artifacts"].push_back(releaseArtifact("linux", "x86_64",
                                                    QStringLiteral("orvo-1.4.0.zip"), 1000, kSha));
        return made;
    }
    QString verify(const json &signedRecord) const
    {
        return outcome(signedEnvelope(key, canonicalRecordBytes(signedRecord)),
                       key.publicKeyBase64());
    }
    // The signature is made over these very bytes and therefore matches. What is left to fail is
    // the check of the bytes themselves, such as a blank or a repeated member.
    QString verifyBytes(const QByteArray &signedBytes) const
    {
        return outcome(signedEnvelope(key, signedBytes), key.publicKeyBase64());
    }
};

const QString kInvalid =
    QStringLiteral("invalid_metadata: The Orvo server returned invalid update metadata.");
const QString kNoncanonical =
    QStringLiteral("noncanonical_metadata: The signed update metadata is not canonical.");
const QString kBadSignature =
    QStringLiteral("signature_invalid: The update metadata signature is invalid.");
// Has the same code as kInvalid but a sentence of its own, since a malformed version is reported
// by the version parser's message and not by the general one.
const QString kBadVersion = QStringLiteral("invalid_metadata: The update version is invalid.");
const QString kNotConfigured =
    QStringLiteral("updates_unavailable: Client update verification is not configured correctly.");

TEST(ClientUpdateVersions, FollowTheVersionOrder)
{
    // Neighbours are picked where comparing as text would go wrong: beta.2 comes before beta.11,
    // and 1.0.1 before 1.10.0. A pre-release sorts before its plain version, and the ten-digit
    // major number does not fit in 32 bits, so the parts need a wider type or a comparison by
    // digits.
    const QStringList ascending = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                   "1.0.0-beta",   "1.0.0-beta.2",  "1.0.0-beta.11",
                                   "1.0.0-rc.1",   "1.0.0",         "1.0.1",
                                   "1.10.0",       "9999999999.0.0"};
    // Compares each neighbouring pair in both directions, so a comparison that gives the same sign
    // for swapped arguments fails as well. A new entry has to be inserted at its sorted place.
    for (qsizetype i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(compareVersions(ascending[i], ascending[i + 1]), 0) << ascending[i].toStdString();
        EXPECT_GT(compareVersions(ascending[i + 1], ascending[i]), 0) << ascending[i].toStdString();
    }
    // Text after the plus sign takes no part in the order, so the two versions are equal and not
    // merely close.
    EXPECT_EQ(compareVersions(QStringLiteral("1.2.3+exp.5"), QStringLiteral("1.2.3")), 0);
    // Each string breaks one rule: a leading zero in a pre-release number, a leading zero in the
    // major number, a missing third part, an empty pre-release, a trailing line feed and a number
    // of eleven digits. Ten digits still parse, as the list above shows.
    for (const char *invalid : {"1.2.3-01", "01.2.3", "1.2", "1.2.3-", "1.2.3\n", "12345678901.0.0"})
        EXPECT_FALSE(client_update::parseVersion(QString::fromLatin1(invalid))) << invalid;
    // An invalid version has no place in the order, so comparing it must throw and not return some
    // number a caller could take for a result.
    try {
        compareVersions(QStringLiteral("1.2.3-01"), QStringLiteral("1.2.3"));
        ADD_FAILURE() << "an invalid version compared";
    } catch (const ClientUpdateException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("The update version is invalid."));
    }
}

TEST(ClientUpdateVersions, NewerComparesTheBuildOnlyForEqualVersions)
{
    // The version decides first and the build only breaks a tie. So 1.3.9 with build 100 is not
    // newer than 1.4.0 with build 1, and neither is 1.4.0-rc.1 with build 99. With 1.4.0+meta the
    // versions count as equal, and build 7 against 6 makes it newer.
    struct Case {
        const char *release;
        qint64 releaseBuild;
        const char *installed;
        qint64 installedBuild;
        bool newer;
    } cases[] = {
        {"1.4.0", 7, "1.4.0", 6, true},
        {"1.4.0", 7, "1.4.0", 7, false},
        {"1.3.9", 100, "1.4.0", 1, false},
        {"1.4.0+meta", 7, "1.4.0", 6, true},
        {"1.4.0-rc.1", 99, "1.4.0", 1, false},
    };
    for (const Case &c : cases) {
        // Just the version and build are filled in; the decision must not depend on the other
        // fields.
        ClientUpdateRelease release;
        release.version = QString::fromLatin1(c.release);
        release.build = c.releaseBuild;
        EXPECT_EQ(client_update::isNewer(release, QString::fromLatin1(c.installed),
                                         c.installedBuild),
                  c.newer)
            << c.release << " against " << c.installed;
    }
}

TEST(ClientUpdateArtifacts, TheFirstFittingArtifactInRecordOrderWins)
{
    const auto artifact = [](ClientUpdatePlatform platform, ClientUpdateArchitecture architecture) {
        ClientUpdateArtifact made;
        made.platform = platform;
        made.architecture = architecture;
        return made;
    };
    using P = ClientUpdatePlatform;
    using A = ClientUpdateArchitecture;
    // Both releases hold the same two artifacts in opposite order, so a different choice can come
    // only from the order.
    ClientUpdateRelease universalFirst;
    universalFirst.artifacts = {artifact(P::macos, A::universal), artifact(P::macos, A::arm64)};
    ClientUpdateRelease armFirst;
    armFirst.artifacts = {artifact(P::macos, A::arm64), artifact(P::macos, A::universal)};
    ClientUpdateRelease others;
    others.artifacts = {artifact(P::linux, A::x86_64), artifact(P::windows, A::universal)};
    // A universal artifact fits arm64 and x86_64 alike. Listed first, it wins even against an
    // exact arm64 match after it; there is no search for the closest fit.
    EXPECT_EQ(client_update::chooseArtifact(universalFirst, P::macos, A::arm64)->architecture,
              A::universal);
    EXPECT_EQ(client_update::chooseArtifact(universalFirst, P::macos, A::x86_64)->architecture,
              A::universal);
    EXPECT_EQ(client_update::chooseArtifact(armFirst, P::macos, A::arm64)->architecture, A::arm64);
    // The arm64 artifact comes first but does not fit x86_64, so the search goes on to the
    // universal one.
    EXPECT_EQ(client_update::chooseArtifact(armFirst, P::macos, A::x86_64)->architecture,
              A::universal);
    // Universal covers architectures, not platforms: the Windows artifact is no answer for macOS,
    // and the result is empty.
    EXPECT_FALSE(client_update::chooseArtifact(others, P::macos, A::x86_64));
    EXPECT_EQ(client_update::chooseArtifact(others, P::linux, A::x86_64)->architecture, A::x86_64);
    EXPECT_FALSE(client_update::chooseArtifact(others, P::linux, A::arm64));
}

TEST(ClientUpdateCanonicalForm, WritesSortedMinimalJson)
{
    const json value = json::parse(
        R"({"b":[1,-2,true,null],"a":"x\"\\/\u00e9\b\t\n\f\r\u0001\u001f","B":{"z":1,"y":{}}})");
    // nlohmann sorts the same keys; the expected bytes are written out by hand.
    const QByteArray expected = QByteArrayLiteral(
        "{\"B\":{\"y\":{},\"z\":1},\"a\":\"x\\\"\\\\/\xc3\xa9\\b\\t\\n\\f\\r\\u0001\\u001f\","
        "\"b\":[1,-2,true,null]}");
    EXPECT_EQ(client_update::canonicalJson(nlohmann::ordered_json::parse(value.dump())), expected);
    // Numbers in canonical form are integers; 1.5 is refused and not rounded or written in some
    // chosen notation.
    try {
        client_update::canonicalJson(nlohmann::ordered_json::parse("{\"a\":1.5}"));
        ADD_FAILURE() << "a fraction was written";
    } catch (const ClientUpdateException &error) {
        EXPECT_EQ(error.code(), QStringLiteral("invalid_metadata"));
    }
    // UTF-16 order puts U+FFFD (one unit) after U+1F600 (a surrogate pair), unlike UTF-8 bytes.
    const QByteArray keys = client_update::canonicalJson(
        nlohmann::ordered_json::parse("{\"\xef\xbf\xbd\":1,\"\xf0\x9f\x98\x80\":2}"));
    // The pair for U+1F600 starts with the unit 0xD83D, which is below 0xFFFD, while its first
    // UTF-8 byte 0xF0 is above 0xEF. The input holds the keys the other way round and ordered_json
    // keeps that order, so the writer itself has to swap them.
    EXPECT_EQ(keys, QByteArrayLiteral("{\"\xf0\x9f\x98\x80\":2,\"\xef\xbf\xbd\":1}"));
}

TEST(ClientUpdateNotes, AllowTabsAndLineBreaksWithinTheirLength)
{
    // 65533 letters and three control characters make 65536 bytes, the longest text allowed. One
    // more letter is refused below.
    const QString full = QString(65533, u'n') + QStringLiteral("\t\n\r");
    EXPECT_TRUE(client_update::meetsNotesRule(full));
    EXPECT_FALSE(client_update::meetsNotesRule(full + u'x'));
    // Counted in UTF-8 bytes: 21846 three-byte characters are 65538 bytes.
    EXPECT_FALSE(client_update::meetsNotesRule(QString(21846, QChar(0x20AC))));
    // 21845 characters of three bytes are 65535 bytes, the most of this character that fits.
    EXPECT_TRUE(client_update::meetsNotesRule(QString(21845, QChar(0x20AC))));
    EXPECT_FALSE(client_update::meetsNotesRule(QStringLiteral("a\fb")));
    EXPECT_FALSE(client_update::meetsNotesRule(QStringLiteral("a") + QChar(u'\0')));
}

TEST_F(SignedReleaseTest, AValidRecordGivesItsFields)
{
    // Calls verifyEnvelope directly because the fields of the result are needed, which outcome()
    // throws away. A refusal would end the test as an uncaught exception.
    const ClientUpdateRelease release =
        verifyEnvelope(signedEnvelope(key, canonicalRecordBytes(record())), key.publicKeyBase64(),
                       QStringLiteral("stable"), [] {});
    EXPECT_EQ(release.releaseId, QStringLiteral("rel-1.4.0"));
    EXPECT_EQ(release.version, QStringLiteral("1.4.0"));
    EXPECT_EQ(release.build, 7);
    EXPECT_EQ(release.publishedAt.micros(), 1'797'240'600'000'000LL);
    EXPECT_EQ(release.notes, QStringLiteral("Faster start-up.\nCalendar fixes."));
    // An assertion that stops the test, since the lines below index the first artifact.
    ASSERT_EQ(release.artifacts.size(), 1);
    EXPECT_EQ(release.artifacts[0].filename, QStringLiteral("orvo-1.4.0.zip"));
    EXPECT_EQ(release.artifacts[0].size, 1000);
}

TEST_F(SignedReleaseTest, TheEnvelopeMustBeExactlyItsThreeMembers)
{
    // The signature covers the raw bytes; base64 is applied afterwards to both the bytes and the
    // signature. Signing the base64 text would not verify.
    const QByteArray bytes = canonicalRecordBytes(record());
    const QString signature = QString::fromLatin1(key.sign(bytes).toBase64());
    const QString signedText = QString::fromLatin1(bytes.toBase64());
    const auto envelope = [&](const QString &members) {
        return outcome(members.toUtf8(), key.publicKeyBase64());
    };
    const QString good =
        QStringLiteral(R"({"schema":1,"signed":"%1","signature":"%2"})").arg(signedText, signature);
    EXPECT_EQ(envelope(good), QStringLiteral("ok"));
    // White space and member order do not matter outside the signed bytes.
    EXPECT_EQ(envelope(QStringLiteral(" {\"signature\" : \"%2\", \"signed\":\"%1\",\"schema\":1}\n")
                           .arg(signedText, signature)),
              QStringLiteral("ok"));
    // The signed text and signature put into these templates are valid, so each refusal comes from
    // the envelope's shape: another schema number, an extra or missing member, a schema given as
    // text, an array, a blank inside the base64 and an empty signed part.
    for (const QString &bad : {
             QStringLiteral(R"({"schema":2,"signed":"%1","signature":"%2"})"),
             QStringLiteral(R"({"schema":1,"signed":"%1","signature":"%2","extra":0})"),
             QStringLiteral(R"({"schema":1,"signed":"%1"})"),
             QStringLiteral(R"({"schema":"1","signed":"%1","signature":"%2"})"),
             QStringLiteral(R"([1,"%1","%2"])"),
             QStringLiteral(R"({"schema":1,"signed":"%1 ","signature":"%2"})"),
             QStringLiteral(R"({"schema":1,"signed":"","signature":"%2"})"),
         })
        EXPECT_EQ(envelope(bad.arg(signedText, signature)), kInvalid) << bad.toStdString();
    // A byte-order mark, and malformed UTF-8, are refused.
    EXPECT_EQ(outcome("\xEF\xBB\xBF" + good.toUtf8(), key.publicKeyBase64()), kInvalid);
    EXPECT_EQ(outcome(good.toUtf8().replace("\"schema\"", "\"sch\xff\"") , key.publicKeyBase64()),
              kInvalid);
}

TEST_F(SignedReleaseTest, SignaturesAndKeysAreCheckedByTheirLengths)
{
    const QByteArray bytes = canonicalRecordBytes(record());
    const auto withSignature = [&](const QByteArray &signature) {
        return outcome(QStringLiteral(R"({"schema":1,"signed":"%1","signature":"%2"})")
                           .arg(QString::fromLatin1(bytes.toBase64()),
                                QString::fromLatin1(signature.toBase64()))
                           .toUtf8(),
                       key.publicKeyBase64());
    };
    const QByteArray good = key.sign(bytes);
    EXPECT_EQ(withSignature(good), QStringLiteral("ok"));
    EXPECT_EQ(withSignature(good.left(63)), kBadSignature);
    // One byte too many is invalid metadata, while one too few is a bad signature. In base64, 64
    // and 65 bytes both take 88 characters, so the length of the text alone does not tell them
    // apart.
    EXPECT_EQ(withSignature(good + 'x'), kInvalid);
    QByteArray flipped = good;
    // Changes one bit and keeps the length, so the refusal must come from checking the signature
    // itself.
    flipped[10] = char(flipped[10] ^ 1);
    EXPECT_EQ(withSignature(flipped), kBadSignature);
    // Signed by another key.
    EXPECT_EQ(outcome(signedEnvelope(UpdateSigningKey::generate(), bytes), key.publicKeyBase64()),
              kBadSignature);

    const QByteArray envelope = signedEnvelope(key, bytes);
    const QByteArray raw = QByteArray::fromBase64(key.publicKeyBase64().toLatin1());
    // The envelope is good and only the client's own key is wrong: empty, cut to 31 bytes, one
    // byte too long, not base64, or followed by more text. Such a key must be reported as a
    // configuration error, not blamed on the server's signature.
    for (const QString &builtIn :
         {QString(), QString::fromLatin1(raw.left(31).toBase64()),
          QString::fromLatin1((raw + 'k').toBase64()), QStringLiteral("not base64!"),
          key.publicKeyBase64() + QStringLiteral("AAAA")})
        EXPECT_EQ(outcome(envelope, builtIn), kNotConfigured) << builtIn.toStdString();
}

TEST_F(SignedReleaseTest, ASignedRecordMustBeCanonical)
{
    EXPECT_EQ(verify(record()), QStringLiteral("ok"));
    const QByteArray canonical = canonicalRecordBytes(record());
    // The variants below are still readable JSON with a matching signature. They are refused
    // because writing the parsed record canonically does not give back the same bytes.
    QByteArray blank = canonical;
    blank.replace("\"build\":7", "\"build\": 7");
    EXPECT_EQ(verifyBytes(blank), kNoncanonical);
    // "build" written before "artifacts".
    nlohmann::ordered_json reordered = nlohmann::ordered_json::parse(canonical.toStdString());
    // ordered_json keeps the order of insertion, so build goes in first and the loop copies the
    // rest without it.
    nlohmann::ordered_json moved;
    moved["build"] = 7;
    for (auto it = reordered.begin(); it != reordered.end(); ++it)
        if (it.key() != "build")
            moved[it.key()] = it.value();
    EXPECT_EQ(verifyBytes(QByteArray::fromStdString(moved.dump())), kNoncanonical);
    QByteArray escapedSlash = canonical;
    escapedSlash.replace("start-up.", "start\\/up.");
    EXPECT_EQ(verifyBytes(escapedSlash), kNoncanonical);
    QByteArray upperEscape = canonical;
    // Replaces the two characters backslash and n with a longer escape for the same line feed. The
    // parsed notes are equal, but canonical form has just one way to write it.
    upperEscape.replace("\\n", "\\u000A");
    EXPECT_EQ(verifyBytes(upperEscape), kNoncanonical);
    QByteArray repeated = canonical;
    // The artifacts member is first in sorted order, so this text matches at the start of the
    // record and build then appears twice with the same value.
    repeated.replace("{\"artifacts\"", "{\"build\":7,\"artifacts\"");
    EXPECT_EQ(verifyBytes(repeated), kNoncanonical);
    // Signed bytes that are no JSON object.
    EXPECT_EQ(verifyBytes("[1]"),
              QStringLiteral("invalid_metadata: The signed update metadata is invalid."));
    EXPECT_EQ(verifyBytes("\xEF\xBB\xBF" + canonical),
              QStringLiteral("invalid_metadata: The signed update metadata is invalid."));
}

TEST_F(SignedReleaseTest, RecordFieldsFollowTheirRules)
{
    struct Case {
        const char *name;
        std::function<void(json &)> change;
        QString expected;
    };
    // The return type must be a reference; without it the lambda would return a copy and the
    // changes would be lost.
    const auto artifactAt = [](json &r) -> json & { return r["artifacts"][0]; };
    // The full text is 65536 bytes long. The case that uses it drops the first 5536, which leaves
    // 60000 and keeps the tab and line breaks at the end.
    const std::string notes65536 = std::string(65533, 'n') + "\t\n\r";
    // Limits are tested on both sides where possible: release ids of 80 and 81 characters, file
    // names of 128 and 129. The number 2147483648 is too large for a build but is the largest size
    // allowed.
    const Case cases[] = {
        {"extra member", [](json &r) { r["extra"] = 1; }, kInvalid},
        {"missing member", [](json &r) { r.erase("notes"); }, kInvalid},
        {"schema 2", [](json &r) { r["schema"] = 2; }, kInvalid},
        {"release id with a slash", [](json &r) { r["release_id"] = "a/b"; }, kInvalid},
        {"release id of 81", [](json &r) { r["release_id"] = std::string(81, 'r'); }, kInvalid},
        {"release id of 80", [](json &r) { r["release_id"] = std::string(80, 'r'); }, "ok"},
        {"another channel", [](json &r) { r["channel"] = "beta"; }, kInvalid},
        {"build as text", [](json &r) { r["build"] = "7"; }, kInvalid},
        {"build too large", [](json &r) { r["build"] = 2147483648LL; }, kInvalid},
        {"negative build", [](json &r) { r["build"] = -1; }, kInvalid},
        {"invalid version", [](json &r) { r["version"] = "1.4"; }, kBadVersion},
        {"minimum above version",
         [](json &r) { r["min_supported_version"] = "1.5.0"; }, kInvalid},
        {"no artifacts", [](json &r) { r["artifacts"] = json::array(); }, kInvalid},
        {"published with fractions",
         [](json &r) { r["published_at"] = "2026-12-14T09:30:00.123456789Z"; }, "ok"},
        {"published with an offset",
         [](json &r) { r["published_at"] = "2026-12-14T09:30:00+02:00"; }, kInvalid},
        {"published on 30 February",
         [](json &r) { r["published_at"] = "2024-02-30T09:30:00Z"; }, kInvalid},
        // The signed bytes hold at most 65536 bytes, so the longest notes that verify are shorter.
        {"notes of 60000 bytes", [&](json &r) { r["notes"] = notes65536.substr(5536); }, "ok"},
        {"notes with a form feed", [](json &r) { r["notes"] = "a\fb"; }, kInvalid},
        {"notes with NUL", [](json &r) { r["notes"] = std::string("a\0b", 3); }, kInvalid},
        {"size 2147483648", [&](json &r) { artifactAt(r)["size"] = 2147483648LL; }, "ok"},
        {"size 2147483649", [&](json &r) { artifactAt(r)["size"] = 2147483649LL; }, kInvalid},
        {"size 0", [&](json &r) { artifactAt(r)["size"] = 0; }, kInvalid},
        {"file name of 128", [&](json &r) { artifactAt(r)["filename"] = std::string(128, 'f'); },
         "ok"},
        {"file name of 129", [&](json &r) { artifactAt(r)["filename"] = std::string(129, 'f'); },
         kInvalid},
        {"file name with a leading dot", [&](json &r) { artifactAt(r)["filename"] = ".orvo.zip"; },
         kInvalid},
        {"file name with two dots", [&](json &r) { artifactAt(r)["filename"] = "a..b"; }, "ok"},
        {"upper-case digest",
         [&](json &r) { artifactAt(r)["sha256"] = std::string(64, 'A'); }, kInvalid},
        {"unknown platform", [&](json &r) { artifactAt(r)["platform"] = "beos"; }, kInvalid},
        {"unknown architecture", [&](json &r) { artifactAt(r)["architecture"] = "mips"; },
         kInvalid},
        {"windows artifact with a null signature",
         [&](json &r) {
             artifactAt(r)["platform"] = "windows";
             // Outside macOS a null signature is accepted just like an absent one.
             artifactAt(r)["ed_signature"] = nullptr;
         },
         "ok"},
        {"macos artifact without a signature",
         [&](json &r) { artifactAt(r)["platform"] = "macos"; }, kInvalid},
        {"macos artifact with a 63-byte signature",
         [&](json &r) {
             artifactAt(r)["platform"] = "macos";
             artifactAt(r)["ed_signature"] = QByteArray(63, 's').toBase64().toStdString();
         },
         kInvalid},
        {"macos artifact with a 64-byte signature",
         [&](json &r) {
             artifactAt(r)["platform"] = "macos";
             // 64 repeated letters are no real signature, yet the record verifies: at this stage
             // only the decoded length is checked, not whether it fits the archive.
             artifactAt(r)["ed_signature"] = QByteArray(64, 's').toBase64().toStdString();
         },
         "ok"},
        {"two macos arm64 artifacts",
         [](json &r) {
             // The file names differ, but platform and architecture are the same, and that pair
             // may occur once in a record.
             r["artifacts"] = json::array(
                 {releaseArtifact("macos", "arm64", QStringLiteral("a.zip"), 1, kSha),
                  releaseArtifact("macos", "arm64", QStringLiteral("b.zip"), 1, kSha)});
         },
         kInvalid},
        {"seventeen artifacts",
         [](json &r) {
             // The record already holds one artifact, so sixteen more make seventeen.
             for (int i = 0; i < 16; ++i)
                 r["artifacts"].push_back(json::object());
         },
         kInvalid},
    };
    for (const Case &c : cases) {
        // Starts again from the valid record for each case, so changes do not add up. verify()
        // signs after the change.
        json changed = record();
        c.change(changed);
        EXPECT_EQ(verify(changed), c.expected) << c.name;
    }
}

} // namespace
} // namespace orvo::test::update_release
