/*
 * Reads and writes the JSON frames of the screen's signalling, and reads the messages of its
 * control channel. The two readers treat bad input differently: a signalling frame that departs
 * from the expected form throws ScreenProtocolException, while a control message that cannot be
 * used gives an empty result. Signalling frames are dispatched on "t" to one function per kind,
 * which checks the exact set of keys before it touches a field. Nothing is remembered between
 * calls, so matching epochs or nonces is left to the caller.
 */
#include "services/screen/screen_messages.h"

#include "core/json.h"
#include "services/screen/screen_errors.h"
#include "services/screen/screen_input.h"

#include <array>
#include <string_view>

namespace orvo {
namespace {

constexpr qsizetype kMaxSdpBytes = 32768;
constexpr std::int64_t kMaxEpoch = 1'000'000;
constexpr std::int64_t kMaxIceRefreshMillis = 86'400'000;
constexpr std::size_t kMaxIceServers = 8;

[[noreturn]] void protocolFault(const char *message)
{
    throw ScreenProtocolException(QString::fromLatin1(message));
}

// True when the object's keys are exactly `keys`, in any order.
template <std::size_t N>
bool hasExactKeys(const Json &object, const std::array<std::string_view, N> &keys)
{
    // Keys in a JSON object are unique, so an equal count with every expected key present leaves
    // no room for an extra one. The callers rely on this check before they index the constant
    // frame with [], which requires the key to exist.
    if (object.size() != N)
        return false;
    for (const std::string_view key : keys) {
        if (!object.contains(key))
            return false;
    }
    return true;
}

std::int64_t boundedInteger(const Json &value, std::int64_t low, std::int64_t high)
{
    // A number written as 5.0 is a floating-point value in JSON and is refused, as is the string
    // "5". Both bounds are inclusive: an epoch of 1 or 1000000 passes, 0 or 1000001 throws.
    const std::optional<std::int64_t> number =
        value.is_number_integer() ? json::toInt64(value) : std::nullopt;
    if (!number || *number < low || *number > high)
        protocolFault("invalid number");
    return *number;
}

// Accepts "ws" followed by exactly 32 letters, digits, "_" or "-", which makes the 34 characters
// tested first. The length test also keeps the loop from starting beyond a shorter text.
bool isSessionId(const std::string &text)
{
    if (text.size() != 34 || text.compare(0, 2, "ws") != 0)
        return false;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

// The scheme is matched in lower case, so "STUN:" is refused; so is "stuns:", which is not among
// the three prefixes.
bool isIceUrl(const Json &value)
{
    if (!value.is_string())
        return false;
    const std::string &url = value.get_ref<const std::string &>();
    return url.starts_with("stun:") || url.starts_with("turn:") || url.starts_with("turns:");
}

// Null, or a text of 1..maxLength UTF-16 code units; throws `fault` otherwise.
std::optional<QString> optionalShortText(const Json &value, qsizetype maxLength, const char *fault)
{
    if (value.is_null())
        return std::nullopt;
    // Empty text is a fault and not another way to say null, so a caller that gets a value knows
    // it has at least one character.
    if (!value.is_string() || value.get_ref<const std::string &>().empty())
        protocolFault(fault);
    const QString text = json::toQString(value);
    // Measured after conversion, because the UTF-8 size would differ: an emoji is 4 bytes in JSON
    // but 2 units here, so eight of them just fill a limit of 16.
    if (text.size() > maxLength)
        protocolFault(fault);
    return text;
}

ScreenIceServer iceServer(const Json &entry)
{
    if (!entry.is_object())
        protocolFault("invalid ice server");
    // Unlike the frames themselves, an entry may leave out its credentials, so the exact key test
    // does not fit; unknown keys are refused one by one instead.
    for (const auto &[key, value] : entry.items()) {
        if (key != "urls" && key != "username" && key != "credential")
            protocolFault("invalid ice server");
    }
    const Json &urls = json::member(entry, "urls");
    if (!urls.is_array() || urls.empty())
        protocolFault("invalid ice server urls");
    ScreenIceServer server;
    for (const Json &url : urls) {
        if (!isIceUrl(url))
            protocolFault("invalid ice server urls");
        server.urls.append(json::toQString(url));
    }
    const Json &username = json::member(entry, "username");
    const Json &credential = json::member(entry, "credential");
    // Username and credential come as a pair. Two nulls mean a server without credentials; one
    // null beside a string gets past this test and fails the next.
    if (username.is_null() && credential.is_null())
        return server;
    if (!username.is_string() || !credential.is_string())
        protocolFault("invalid ice credential");
    server.username = json::toQString(username);
    server.credential = json::toQString(credential);
    return server;
}

// An empty list is valid and a ninth entry is not. One bad entry fails the whole message, so a
// caller never gets a partial list.
QList<ScreenIceServer> iceServers(const Json &value)
{
    if (!value.is_array() || value.size() > kMaxIceServers)
        protocolFault("invalid ice servers");
    QList<ScreenIceServer> servers;
    servers.reserve(static_cast<qsizetype>(value.size()));
    for (const Json &entry : value)
        servers.append(iceServer(entry));
    return servers;
}

ScreenServerMessage sessionMessage(const Json &frame)
{
    static constexpr std::array<std::string_view, 4> keys{"t", "session_id", "ice_servers",
                                                          "ice_refresh_in_ms"};
    if (!hasExactKeys(frame, keys))
        protocolFault("unexpected fields");
    const Json &id = frame["session_id"];
    // The id is checked but not kept: the resulting message carries the ICE servers alone.
    if (!id.is_string() || !isSessionId(id.get_ref<const std::string &>()))
        protocolFault("invalid session");
    ScreenSessionMessage message{iceServers(frame["ice_servers"])};
    // Called for its check, with the result dropped: it throws unless the interval lies between 1
    // ms and 24 hours.
    boundedInteger(frame["ice_refresh_in_ms"], 1, kMaxIceRefreshMillis);
    return message;
}

ScreenServerMessage offerMessage(const Json &frame)
{
    static constexpr std::array<std::string_view, 3> keys{"t", "sdp", "epoch"};
    if (!hasExactKeys(frame, keys))
        protocolFault("unexpected fields");
    const Json &sdp = frame["sdp"];
    // JSON strings are UTF-8 already: their size is the byte count the limit is written in.
    if (!sdp.is_string() || sdp.get_ref<const std::string &>().empty() ||
        sdp.get_ref<const std::string &>().size() > static_cast<std::size_t>(kMaxSdpBytes))
        protocolFault("invalid sdp");
    ScreenOfferMessage message;
    message.sdp = json::toQString(sdp);
    message.epoch = boundedInteger(frame["epoch"], 1, kMaxEpoch);
    return message;
}

ScreenServerMessage candidateMessage(const Json &frame)
{
    static constexpr std::array<std::string_view, 5> keys{"t", "candidate", "mid", "mline",
                                                          "epoch"};
    if (!hasExactKeys(frame, keys))
        protocolFault("unexpected fields");
    ScreenCandidateMessage message;
    // Null is a valid candidate and reaches the caller as an empty optional, distinct from the
    // empty string, which is refused.
    message.candidate = optionalShortText(frame["candidate"], 512, "invalid candidate");
    message.mid = optionalShortText(frame["mid"], 16, "invalid mid");
    // The range check comes before the cast, so the value is 0 or 1 and the narrowing to int
    // cannot change it.
    message.mline = static_cast<int>(boundedInteger(frame["mline"], 0, 1));
    message.epoch = boundedInteger(frame["epoch"], 1, kMaxEpoch);
    return message;
}

ScreenServerMessage iceServersMessage(const Json &frame)
{
    static constexpr std::array<std::string_view, 2> keys{"t", "ice_servers"};
    if (!hasExactKeys(frame, keys))
        protocolFault("unexpected fields");
    return ScreenIceServersMessage{iceServers(frame["ice_servers"])};
}

ScreenServerMessage closingMessage(const Json &frame)
{
    static constexpr std::array<std::string_view, 2> keys{"t", "reason"};
    static constexpr std::array<std::string_view, 8> reasons{
        "opened_elsewhere",   "revoked",        "session_expired", "bot_stopped",
        "screen_unavailable", "protocol_error", "server_restart",  "transport_disabled"};
    if (!hasExactKeys(frame, keys))
        protocolFault("unexpected fields");
    const Json &reason = frame["reason"];
    // The comparison is exact, and a reason outside the list is a protocol fault. A new server
    // reason therefore has to be added here before it can reach the caller.
    if (!reason.is_string() || std::find(reasons.begin(), reasons.end(),
                                         reason.get_ref<const std::string &>()) == reasons.end())
        protocolFault("invalid reason");
    return ScreenClosingMessage{json::toQString(reason)};
}

QByteArray compact(const Json &frame)
{
    return json::dumpCompact(frame);
}

} // namespace

Json ScreenIceServer::toJson() const
{
    Json list = Json::array();
    for (const QString &url : urls)
        list.push_back(json::fromString(url));
    Json object{{"urls", std::move(list)}};
    // Credentials are written when both are set, which is how iceServer() fills them; with one
    // missing, neither key appears.
    if (username && credential) {
        object["username"] = json::fromString(*username);
        object["credential"] = json::fromString(*credential);
    }
    return object;
}

// Throws for everything it cannot turn into a message, so callers need no empty case. A "t" that
// is not a string and a name that matches no kind give the same fault, "unknown message". The name
// is a reference into the parsed document, which must stay alive until the dispatch is done.
ScreenServerMessage parseScreenServerMessage(const QByteArray &text)
{
    const std::optional<Json> parsed = json::parse(text);
    if (!parsed)
        protocolFault("not JSON");
    const Json &frame = *parsed;
    if (!frame.is_object())
        protocolFault("not an object");
    const Json &kind = json::member(frame, "t");
    if (!kind.is_string())
        protocolFault("unknown message");
    const std::string &name = kind.get_ref<const std::string &>();
    if (name == "session")
        return sessionMessage(frame);
    if (name == "offer")
        return offerMessage(frame);
    if (name == "candidate")
        return candidateMessage(frame);
    if (name == "ice_servers")
        return iceServersMessage(frame);
    if (name == "closing")
        return closingMessage(frame);
    protocolFault("unknown message");
}

// " 42 " gives 42. Text that is not a whole number, such as "1.2.3" or an empty string, gives 1,
// as does a number too large for 64 bits, so the hello message always has an integer to send.
std::int64_t screenPackageBuild(const QString &buildNumber)
{
    bool ok = false;
    const qlonglong build = buildNumber.trimmed().toLongLong(&ok);
    return ok ? build : 1;
}

// The inner braces become JSON objects because each element is a pair that starts with a string;
// an element of another form would turn the list into an array. The build is the one value that
// varies.
QByteArray screenHelloMessage(std::int64_t build)
{
    return compact(Json{{"t", "hello"},
                        {"v", 1},
                        {"platform", "macos"},
                        {"build", build},
                        {"codecs", Json{{"h264", true}, {"vp8", true}}}});
}

QByteArray screenAnswerMessage(const QString &sdp)
{
    return compact(Json{{"t", "answer"}, {"sdp", json::fromString(sdp)}});
}

QByteArray screenCandidateMessage(const QString &candidate, const std::optional<QString> &mid,
                                  int mline)
{
    // A missing mid is sent as an explicit null, so the key is present in every candidate message.
    return compact(Json{{"t", "candidate"},
                        {"candidate", json::fromString(candidate)},
                        {"mid", mid ? json::fromString(*mid) : Json(nullptr)},
                        {"mline", mline}});
}

QByteArray screenReconnectMessage()
{
    return QByteArrayLiteral(R"({"t":"reconnect"})");
}

QByteArray screenByeMessage()
{
    return QByteArrayLiteral(R"({"t":"bye"})");
}

namespace {

// A value received on "ctl" as the diagnostics keep it.
QVariant screenDiagnosticValue(const Json &value)
{
    if (value.is_string())
        return json::toQString(value);
    if (value.is_boolean())
        return value.get<bool>();
    // Must come before the general number test, which is also true for integers: a width of 1920
    // would otherwise be kept as a double. An integer that toInt64() cannot give is kept as 0.
    if (value.is_number_integer())
        return QVariant::fromValue<qlonglong>(json::toInt64(value).value_or(0));
    if (value.is_number())
        return value.get<double>();
    if (value.is_null())
        return {};
    // Arrays and objects are left at this point and are kept as their compact JSON text.
    return QString::fromUtf8(json::dumpCompact(value));
}

// Like boundedInteger() it refuses 5.0, but it has no range and reports failure as an empty
// result, since control messages are dropped and not treated as faults.
std::optional<std::int64_t> screenControlInteger(const Json &value)
{
    return value.is_number_integer() ? json::toInt64(value) : std::nullopt;
}

} // namespace

// The size limit is applied before parsing, so an oversized message costs no parse. Extra keys are
// ignored here, whereas a signalling frame with one is refused.
std::optional<ScreenControlMessage> readScreenControlMessage(const QByteArray &text)
{
    if (text.size() > kMaxScreenControlMessageBytes)
        return std::nullopt;
    const std::optional<Json> parsed = json::parseObject(text);
    if (!parsed)
        return std::nullopt;
    const Json &message = *parsed;
    const Json &kind = json::member(message, "t");
    if (!kind.is_string())
        return std::nullopt;
    const std::string &name = kind.get_ref<const std::string &>();
    // A hello is accepted whatever its three fields hold, since they are kept as diagnostic
    // values; the other kinds require fields of the right type.
    if (name == "hello")
        return ScreenControlHello{screenDiagnosticValue(json::member(message, "encoder")),
                                  screenDiagnosticValue(json::member(message, "w")),
                                  screenDiagnosticValue(json::member(message, "h"))};
    // From here on, a known name whose fields do not fit falls out of the chain to the empty
    // result at the end, the same as an unknown name.
    if (name == "status") {
        const Json &control = json::member(message, "control");
        if (control.is_boolean())
            return ScreenControlStatus{control.get<bool>()};
    } else if (name == "cursor") {
        const Json &shape = json::member(message, "shape");
        // Checking against the server's list means that a cursor message from this reader always
        // names one of those shapes; another name is dropped and does not become an arrow.
        if (shape.is_string() && isScreenCursorShape(json::toQString(shape)))
            return ScreenControlCursor{json::toQString(shape)};
    } else if (name == "barrier_ack") {
        const Json &nonce = json::member(message, "nonce");
        const Json &ack = json::member(message, "ack");
        if (nonce.is_string() && ack.is_string())
            return ScreenControlBarrierAck{json::toQString(nonce), json::toQString(ack)};
    } else if (name == "pong") {
        const std::optional<std::int64_t> client = screenControlInteger(json::member(message, "c"));
        const std::optional<std::int64_t> server = screenControlInteger(json::member(message, "s"));
        // Both times are needed: a pong with one of them missing or not an integer is dropped
        // whole.
        if (client && server)
            return ScreenControlPong{*client, *server};
    }
    return std::nullopt;
}

} // namespace orvo
