/*
 * Turns the body of an update feed into a checked release, and answers which release is newer and
 * which artifact suits a computer. verifyEnvelope() decodes the signed bytes, verifies their
 * Ed25519 signature and parses those same bytes afterwards, so record fields are not read before
 * the signature holds. validateRecord() and readArtifact() then check the fields, and the record
 * is written again in canonical form and must match the signed bytes exactly. A failed check
 * throws a ClientUpdateException, so callers never get a partly filled release. isNewer() and
 * chooseArtifact() work on the finished release and share the version and list order fixed here.
 */
#include "services/updates/client_update_release.h"

#include "core/crypto.h"
#include "core/json.h"
#include "core/patterns.h"
#include "services/updates/client_update_exception.h"

#include <QDate>
#include <QTime>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <utility>

namespace orvo {
namespace client_update {
namespace {

// The same upper bound is tested again by the installer before a hand-off.
constexpr std::int64_t kMaxBuild = 2147483647;
constexpr std::int64_t kMaxArtifactBytes = 2147483648;
// Counts decoded bytes. The base64 text may be longer: decodeBase64() admits up to 87389
// characters for this limit.
constexpr int kMaxSignedBytes = 65536;
constexpr int kMaxNotesBytes = 65536;

// Being noreturn, it lets callers use an optional straight after the check that would have refused
// it.
[[noreturn]] void refuse(ClientUpdateFailure failure = ClientUpdateFailure::invalidMetadata)
{
    throw ClientUpdateException(failure);
}

// The value must already be known to be a string; nlohmann throws its own type error otherwise,
// which is not a ClientUpdateException.
QString textOf(const Json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

bool hasExactlyKeys(const Json &object, std::initializer_list<const char *> keys)
{
    // Equal counts plus the presence of each listed key rule out extra keys, provided the list has
    // no duplicates.
    if (!object.is_object() || object.size() != keys.size())
        return false;
    return std::all_of(keys.begin(), keys.end(),
                       [&](const char *key) { return object.contains(key); });
}

bool isIntegerIn(const Json &value, std::int64_t low, std::int64_t high)
{
    // Tested first because nlohmann also calls unsigned values integers, and one above the signed
    // range would turn negative when read as signed. `high` must not be negative, since it is cast
    // to unsigned here.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(high) &&
               (low <= 0 || value.get<std::uint64_t>() >= static_cast<std::uint64_t>(low));
    if (value.is_number_integer())
        return value.get<std::int64_t>() >= low && value.get<std::int64_t>() <= high;
    // Fractions end here, including 1.0, which JSON stores as a floating-point number.
    return false;
}

// nlohmann's parser skips a leading UTF-8 mark, so callers test for it before parsing to have such
// input refused.
bool startsWithByteOrderMark(const QByteArray &bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF");
}

int compareIdentifiers(const QString &a, const QString &b)
{
    static const QRegularExpression digits = anchored(QStringLiteral("[0-9]+"));
    const bool aDigits = fullMatch(digits, a);
    const bool bDigits = fullMatch(digits, b);
    if (aDigits && bDigits) {
        // parseVersion() has refused leading zeros, so the longer number is the larger one: "9" is
        // below "10" by length alone. No conversion is needed, and long numbers cannot overflow.
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }
    // A purely numeric identifier ranks below one with letters, so "1" comes before "alpha".
    if (aDigits != bDigits)
        return aDigits ? -1 : 1;
    return a.compare(b);
}

int sign(int value)
{
    // QString::compare() promises just the sign of its answer; this brings it to -1, 0 or 1.
    return (value > 0) - (value < 0);
}

template <typename T> int compareNumbers(T a, T b)
{
    // Compares instead of subtracting, because the difference of two unsigned numbers would wrap
    // round.
    return (a > b) - (a < b);
}

std::optional<Instant> parsePublishedAt(const QString &text)
{
    // Fixes the width of each field, so the positions read below are certain; index 19 is either
    // the dot or the final Z.
    static const QRegularExpression pattern =
        anchored(QStringLiteral("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(?:\\.\\d+)?Z"));
    if (!fullMatch(pattern, text))
        return std::nullopt;
    const QDate date(text.mid(0, 4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt());
    const QTime time(text.mid(11, 2).toInt(), text.mid(14, 2).toInt(), text.mid(17, 2).toInt());
    // The pattern admits a month 13 or a second 60; QDate and QTime turn them down.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    std::int64_t micros = 0;
    if (text.at(19) == u'.') {
        // Pads to six digits and cuts the rest: ".25Z" gives "25", then "250000", which is 250000
        // microseconds. A seventh digit is dropped without rounding.
        const QString fraction = (text.mid(20, text.size() - 21) + QStringLiteral("000000")).left(6);
        micros = fraction.toLongLong();
    }
    const QDateTime utc(date, time, Qt::UTC);
    // The date and time carry whole seconds, so adding the fraction here does not count it twice.
    return Instant::fromMicros(utc.toMSecsSinceEpoch() * 1000 + micros, true);
}

} // namespace

bool meetsNotesRule(const QString &notes)
{
    // The limit is in UTF-8 bytes, so 40000 two-byte characters (80000 bytes) are too long.
    if (notes.toUtf8().size() > kMaxNotesBytes)
        return false;
    if (notes.contains(QChar(u'\0')))
        return false;
    return std::none_of(notes.begin(), notes.end(), [](QChar c) {
        return c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r';
    });
}

namespace {

// An unknown name gives none instead of a default. readArtifact() then refuses, so one entry for
// an unknown platform makes the whole release fail.
std::optional<ClientUpdatePlatform> platformNamed(const std::string &name)
{
    if (name == "macos")
        return ClientUpdatePlatform::macos;
    if (name == "linux")
        return ClientUpdatePlatform::linux;
    if (name == "windows")
        return ClientUpdatePlatform::windows;
    return std::nullopt;
}

std::optional<ClientUpdateArchitecture> architectureNamed(const std::string &name)
{
    if (name == "universal")
        return ClientUpdateArchitecture::universal;
    if (name == "x86_64")
        return ClientUpdateArchitecture::x86_64;
    if (name == "arm64")
        return ClientUpdateArchitecture::arm64;
    return std::nullopt;
}

ClientUpdateArtifact readArtifact(const Json &entry)
{
    if (!entry.is_object())
        refuse();
    // The key may be absent, so its presence decides which exact set of keys is required; a null
    // signature still counts as present.
    const bool signed_ = entry.contains("ed_signature");
    if (signed_ ? !hasExactlyKeys(entry, {"platform", "architecture", "filename", "size",
                                          "sha256", "ed_signature"})
                : !hasExactlyKeys(entry, {"platform", "architecture", "filename", "size",
                                          "sha256"}))
        refuse();
    const Json &platform = entry["platform"];
    const Json &architecture = entry["architecture"];
    if (!platform.is_string() || !architecture.is_string())
        refuse();
    const auto platformValue = platformNamed(platform.get<std::string>());
    const auto architectureValue = architectureNamed(architecture.get<std::string>());
    if (!platformValue || !architectureValue)
        refuse();
    if (!entry["filename"].is_string() || !meetsFileNameRule(textOf(entry["filename"])))
        refuse();
    if (!isIntegerIn(entry["size"], 1, kMaxArtifactBytes))
        refuse();
    // Lower case is required, so a digest has a single spelling; 64 digits stand for 32 bytes.
    static const QRegularExpression hex = anchored(QStringLiteral("[0-9a-f]{64}"));
    if (!entry["sha256"].is_string() || !fullMatch(hex, textOf(entry["sha256"])))
        refuse();
    ClientUpdateArtifact artifact;
    artifact.platform = *platformValue;
    artifact.architecture = *architectureValue;
    artifact.filename = textOf(entry["filename"]);
    artifact.size = entry["size"].get<std::int64_t>();
    artifact.sha256 = textOf(entry["sha256"]);
    // An explicit null means the same as a missing key: unsigned. The branch below refuses that
    // for macOS and accepts it for the other platforms.
    const bool hasSignature = signed_ && !entry["ed_signature"].is_null();
    if (hasSignature) {
        // The limit of 256 lets a wrong length decode, and the comparison then demands exactly 64
        // bytes. decodeBase64() also refuses a value that is not a string, so textOf() below is
        // sound.
        if (decodeBase64(entry["ed_signature"], 256).size() != 64)
            refuse();
        artifact.edSignature = textOf(entry["ed_signature"]);
    } else if (artifact.platform == ClientUpdatePlatform::macos) {
        refuse();
    }
    return artifact;
}

ClientUpdateRelease validateRecord(const Json &record, const QString &channel)
{
    // Must come first: reading a missing key of a const nlohmann object is undefined behaviour,
    // and the lines below index without looking.
    if (!hasExactlyKeys(record, {"schema", "release_id", "channel", "version", "build",
                                 "published_at", "notes", "min_supported_version", "artifacts"}) ||
        !isIntegerIn(record["schema"], 1, 1))
        refuse();
    if (!record["release_id"].is_string() || !meetsIdentifierRule(textOf(record["release_id"])))
        refuse();
    // The record must name the channel that was asked for, so a validly signed release of another
    // channel is refused.
    if (!record["channel"].is_string() || textOf(record["channel"]) != channel ||
        !meetsChannelRule(channel))
        refuse();
    if (!record["version"].is_string() || !record["min_supported_version"].is_string() ||
        !isIntegerIn(record["build"], 0, kMaxBuild) || !record["published_at"].is_string() ||
        !record["notes"].is_string())
        refuse();
    const Json &artifacts = record["artifacts"];
    if (!artifacts.is_array() || artifacts.empty() || artifacts.size() > 16)
        refuse();
    ClientUpdateRelease release;
    release.releaseId = textOf(record["release_id"]);
    release.channel = textOf(record["channel"]);
    release.version = textOf(record["version"]);
    release.minSupportedVersion = textOf(record["min_supported_version"]);
    // Checked before compareVersions(), which needs two readable versions.
    if (!parseVersion(release.version) || !parseVersion(release.minSupportedVersion))
        refuse(ClientUpdateFailure::invalidVersion);
    // The minimum may equal the version itself but not exceed it.
    if (compareVersions(release.minSupportedVersion, release.version) > 0)
        refuse();
    const std::optional<Instant> published = parsePublishedAt(textOf(record["published_at"]));
    if (!published)
        refuse();
    release.publishedAt = *published;
    release.notes = textOf(record["notes"]);
    if (!meetsNotesRule(release.notes))
        refuse();
    std::set<std::pair<ClientUpdatePlatform, ClientUpdateArchitecture>> seen;
    for (const Json &entry : artifacts) {
        ClientUpdateArtifact artifact = readArtifact(entry);
        // One artifact for each pair of platform and architecture. A universal one beside an arm64
        // one for the same platform is allowed, as the pairs differ.
        if (!seen.emplace(artifact.platform, artifact.architecture).second)
            refuse();
        // The feed's order is kept, and chooseArtifact() depends on it.
        release.artifacts.append(std::move(artifact));
    }
    release.build = record["build"].get<std::int64_t>();
    return release;
}

void writeCanonicalString(const std::string &text, QByteArray &out)
{
    out += '"';
    for (const char c : text) {
        // char may be signed, so a UTF-8 byte above 0x7F could look negative and be taken for a
        // control character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (byte < 0x20) {
                static const char digits[] = "0123456789abcdef";
                // Other control characters get four lower-case hex digits: byte 0x1F ends in "1f".
                // Changing the case would change the bytes compared with the signed ones.
                out += "\\u00";
                out += digits[byte >> 4];
                out += digits[byte & 0xF];
            } else {
                // Slashes, byte 0x7F and UTF-8 sequences are copied as they are.
                out += c;
            }
        }
    }
    out += '"';
}

void writeCanonical(const Json &value, QByteArray &out)
{
    if (value.is_null()) {
        out += "null";
    } else if (value.is_boolean()) {
        // The number branches below ask for unsigned first, since nlohmann counts an unsigned
        // value as an integer too and a large one would not fit the signed type.
        out += value.get<bool>() ? "true" : "false";
    } else if (value.is_number_unsigned()) {
        out += QByteArray::number(static_cast<qulonglong>(value.get<std::uint64_t>()));
    } else if (value.is_number_integer()) {
        out += QByteArray::number(static_cast<qlonglong>(value.get<std::int64_t>()));
    } else if (value.is_number()) {
        // Floating-point numbers have no canonical spelling here, so a record that holds one is
        // refused.
        refuse();
    } else if (value.is_string()) {
        writeCanonicalString(value.get_ref<const std::string &>(), out);
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Json &element : value) {
            if (!std::exchange(first, false))
                out += ',';
            writeCanonical(element, out);
        }
        out += ']';
    } else if (value.is_object()) {
        // Sorted by UTF-16 code units, which is QString's own order.
        QList<std::pair<QString, const Json *>> members;
        // The pointers refer into `value`, which outlives this list, so nested objects are not
        // copied.
        for (auto it = value.begin(); it != value.end(); ++it)
            members.append({QString::fromStdString(it.key()), &it.value()});
        // This differs from the order of UTF-8 bytes: U+1F600 starts with the unit D83D and sorts
        // before U+FF21, although its UTF-8 bytes sort after.
        std::sort(members.begin(), members.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        out += '{';
        bool first = true;
        for (const auto &[key, member] : members) {
            if (!std::exchange(first, false))
                out += ',';
            writeCanonicalString(key.toStdString(), out);
            out += ':';
            writeCanonical(*member, out);
        }
        out += '}';
    } else {
        refuse();
    }
}

} // namespace

std::optional<SemVer> parseVersion(const QString &text)
{
    // At most ten digits in each number, so the conversions below cannot overflow 64 bits. The
    // part after "+" is accepted but not captured, so "1.2.3+7" and "1.2.3" compare as equal.
    static const QRegularExpression grammar = anchored(QStringLiteral(
        "(0|[1-9]\\d{0,9})\\.(0|[1-9]\\d{0,9})\\.(0|[1-9]\\d{0,9})"
        "(?:-([0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*))?(?:\\+[0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*)?"));
    const QRegularExpressionMatch match = grammar.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    SemVer version;
    version.major = match.captured(1).toULongLong();
    version.minor = match.captured(2).toULongLong();
    version.patch = match.captured(3).toULongLong();
    if (match.capturedLength(4) > 0) {
        // "01" is refused while "0" and "0a" pass; compareIdentifiers() relies on this when it
        // compares numbers by length.
        static const QRegularExpression leadingZero = anchored(QStringLiteral("0[0-9]+"));
        version.preRelease = match.captured(4).split(u'.');
        for (const QString &identifier : version.preRelease)
            if (fullMatch(leadingZero, identifier))
                return std::nullopt;
    }
    return version;
}

int compareVersions(const QString &a, const QString &b)
{
    const std::optional<SemVer> left = parseVersion(a);
    const std::optional<SemVer> right = parseVersion(b);
    // Either text may be the bad one, the installed version included, and the caller gets the same
    // failure.
    if (!left || !right)
        refuse(ClientUpdateFailure::invalidVersion);
    if (const int c = compareNumbers(left->major, right->major))
        return c;
    if (const int c = compareNumbers(left->minor, right->minor))
        return c;
    if (const int c = compareNumbers(left->patch, right->patch))
        return c;
    // A version without a pre-release part is the higher one: for "1.0.0" against "1.0.0-rc" the
    // flags are 1 and 0, giving 1. If neither has one, the result is 0.
    if (left->preRelease.isEmpty() || right->preRelease.isEmpty())
        return compareNumbers(left->preRelease.isEmpty(), right->preRelease.isEmpty());
    const qsizetype shared = std::min(left->preRelease.size(), right->preRelease.size());
    for (qsizetype i = 0; i < shared; ++i)
        if (const int c = sign(compareIdentifiers(left->preRelease[i], right->preRelease[i])))
            return c;
    // When the shared identifiers are equal, the longer list wins: "1.0.0-rc" is below
    // "1.0.0-rc.1".
    return compareNumbers(left->preRelease.size(), right->preRelease.size());
}

bool isNewer(const ClientUpdateRelease &release, const QString &installedVersion,
             std::int64_t installedBuild)
{
    const int byVersion = compareVersions(release.version, installedVersion);
    // The build number decides just between equal versions: build 12 beats build 11 of the same
    // version, but a higher build of an older version is not newer.
    return byVersion > 0 || (byVersion == 0 && release.build > installedBuild);
}

std::optional<ClientUpdateArtifact> chooseArtifact(const ClientUpdateRelease &release,
                                                   ClientUpdatePlatform platform,
                                                   ClientUpdateArchitecture architecture)
{
    // The first match in the feed's order wins. A universal artifact listed before an exact one is
    // therefore taken, and the other way round.
    for (const ClientUpdateArtifact &artifact : release.artifacts)
        if (artifact.platform == platform &&
            (artifact.architecture == ClientUpdateArchitecture::universal ||
             artifact.architecture == architecture))
            return artifact;
    return std::nullopt;
}

bool meetsIdentifierRule(const QString &text)
{
    // The first character must be a letter or digit, so the text cannot begin with a dot or a
    // hyphen, and slashes do not fit at all.
    static const QRegularExpression pattern = anchored(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._-]*"));
    return text.size() <= 80 && fullMatch(pattern, text) && text != u"." && text != u"..";
}

bool meetsFileNameRule(const QString &text)
{
    static const QRegularExpression pattern = anchored(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._-]*"));
    // The installer applies the same length and characters again and also asks for a ".zip"
    // ending.
    return text.size() <= 128 && fullMatch(pattern, text) && text != u"." && text != u".." &&
           !text.contains(u'/') && !text.contains(u'\\') && !text.contains(QChar(u'\0'));
}

bool meetsChannelRule(const QString &text)
{
    // One to 32 characters, starting with a lower-case letter.
    static const QRegularExpression pattern = anchored(QStringLiteral("[a-z][a-z0-9-]{0,31}"));
    return fullMatch(pattern, text);
}

QByteArray decodeBase64(const Json &value, int maxBytes)
{
    if (!value.is_string())
        refuse();
    const std::string &text = value.get_ref<const std::string &>();
    static const QRegularExpression alphabet = anchored(QStringLiteral("[A-Za-z0-9+/]*={0,2}"));
    // Bounds the text before decoding it. For 64 bytes the cap is 256 / 3 + 8 = 93 characters,
    // while the real text has 88. Unpadded text fails the test for a multiple of four.
    if (text.empty() || text.size() > static_cast<std::size_t>((4 * maxBytes) / 3 + 8) ||
        text.size() % 4 != 0 || !fullMatch(alphabet, QString::fromStdString(text)))
        refuse();
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // The cap above is loose: 92 characters pass it for a limit of 64 but decode to as many as 69
    // bytes, so the decoded size is checked as well. Empty data is refused.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > maxBytes)
        refuse();
    return decoded.decoded;
}

QByteArray canonicalJson(const Json &value)
{
    QByteArray out;
    writeCanonical(value, out);
    return out;
}

ClientUpdateRelease verifyEnvelope(const QByteArray &body, const QString &publicKey,
                                   const QString &channel,
                                   const std::function<void()> &ensureCurrent)
{
    const std::optional<Json> envelope =
        startsWithByteOrderMark(body) ? std::nullopt : json::parseObject(body);
    // The keys are checked before they are indexed. Failures here count as invalid metadata, not
    // as a bad signature.
    if (!envelope || !hasExactlyKeys(*envelope, {"schema", "signed", "signature"}) ||
        !(*envelope)["schema"].is_number() || (*envelope)["schema"] != 1)
        refuse();
    // These exact bytes are what is verified, parsed and later compared; parsing first and signing
    // a rewritten form would not prove the same thing.
    const QByteArray signedBytes = decodeBase64((*envelope)["signed"], kMaxSignedBytes);
    const QByteArray signature = decodeBase64((*envelope)["signature"], 64);
    // A shorter signature is reported as invalid, whereas a longer one has been refused by
    // decodeBase64() as invalid metadata.
    if (signature.size() < 64)
        refuse(ClientUpdateFailure::signatureInvalid);
    // Only exactly 32 bytes make a key; anything else is a fault of this build, not the server.
    QByteArray key;
    try {
        // The key is wrapped as JSON to reuse the strict decoder. Its refusal is translated below,
        // because invalid metadata would blame the feed.
        key = decodeBase64(Json(publicKey.toStdString()), 33);
    } catch (const ClientUpdateException &) {
        refuse(ClientUpdateFailure::updatesUnavailable);
    }
    if (key.size() != 32)
        refuse(ClientUpdateFailure::updatesUnavailable);
    // Called on both sides of the verification, so a callback that throws stops the work before
    // the result is used. It must not be an empty function.
    ensureCurrent();
    const bool valid = crypto::ed25519Verify(key, signedBytes, signature);
    ensureCurrent();
    if (!valid)
        refuse(ClientUpdateFailure::signatureInvalid);
    const std::optional<Json> record =
        startsWithByteOrderMark(signedBytes) ? std::nullopt : json::parseObject(signedBytes);
    // Reached with a valid signature, so this failure means that the signed content itself is not
    // a JSON object.
    if (!record)
        refuse(ClientUpdateFailure::invalidSignedMetadata);
    ClientUpdateRelease release = validateRecord(*record, channel);
    // Extra spaces, another key order or a different escape make the bytes differ, so a release
    // has exactly one accepted encoding even when its signature is valid.
    if (canonicalJson(*record) != signedBytes)
        refuse(ClientUpdateFailure::noncanonicalMetadata);
    return release;
}

} // namespace client_update

QString clientUpdatePlatformName(ClientUpdatePlatform platform)
{
    switch (platform) {
    case ClientUpdatePlatform::macos: return QStringLiteral("macos");
    case ClientUpdatePlatform::linux: return QStringLiteral("linux");
    case ClientUpdatePlatform::windows: return QStringLiteral("windows");
    }
    // Reached just for a value outside the enumeration. The names above are the same ones
    // platformNamed() reads from the feed, so the two must change together.
    return {};
}

QString clientUpdateArchitectureName(ClientUpdateArchitecture architecture)
{
    switch (architecture) {
    case ClientUpdateArchitecture::universal: return QStringLiteral("universal");
    case ClientUpdateArchitecture::x86_64: return QStringLiteral("x86_64");
    case ClientUpdateArchitecture::arm64: return QStringLiteral("arm64");
    }
    // As with the platforms, these names mirror those that architectureNamed() accepts.
    return {};
}

} // namespace orvo
