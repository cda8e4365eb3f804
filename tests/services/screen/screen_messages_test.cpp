/*
 * Checks the messages of the screen protocol in both directions. Frames from the signalling server
 * go through a strict parser that returns a typed message or throws a protocol exception naming
 * the fault, while messages of the data channel go through a lenient reader that returns nothing
 * for what it cannot use. Client frames are compared byte for byte. Limits are tested on both
 * sides of the boundary where they matter, and random edits of valid frames check that the parser
 * fails in no other way.
 */
#include "services/screen/screen_errors.h"
#include "services/screen/screen_messages.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace orvo {
namespace {

// 34 characters: "ws" and 32 more. The fault table cuts it to 33 to get an id that is one short.
const QByteArray kSessionId = "ws0123456789abcdefghijklmnopqrstuv";

// The SDP is pasted between the quotes as it is, so a caller has to pass text that is already
// escaped for JSON.
QByteArray offerWithSdp(const QByteArray &sdp)
{
    return R"({"t":"offer","sdp":")" + sdp + R"(","epoch":1})";
}

// Turns the result of a parse into one comparable text. An exception of another type is not caught
// here and fails the calling test.
QString protocolFault(const QByteArray &frame)
{
    try {
        parseScreenServerMessage(frame);
    } catch (const ScreenProtocolException &error) {
        return error.message();
    }
    return QStringLiteral("(parsed)");
}

// The message is compared whole with that of the exception, and the name only labels a failed
// case.
struct FaultCase {
    const char *name;
    QByteArray frame;
    const char *message;
};

TEST(ScreenServerMessages, StrictParserNamesTheFirstFault)
{
    const QByteArray turn = R"({"urls":["turn:t.example:3478"],"username":"u","credential":"c"})";
    // Builds a list of nine servers, each sound by itself, so that only their number can be at
    // fault. The comma goes before every entry but the first.
    QByteArray nine = "[";
    for (int i = 0; i < 9; ++i)
        nine += (i ? "," : "") + QByteArray(R"({"urls":["stun:s.example"]})");
    nine += "]";
    // Frames stay close to valid ones, so the message shows which check refused them. The SDP
    // limit counts UTF-8 bytes: 10923 characters of three bytes are 32769 and fail, though the
    // characters are few. Numbers must be written as integers, so 1.0 and "1" are refused as an
    // epoch. Keys must match exactly, with none missing and none added.
    const std::vector<FaultCase> cases{
        {"not json", "{", "not JSON"},
        {"array", "[1]", "not an object"},
        {"no kind", R"({"sdp":"x"})", "unknown message"},
        {"unknown kind", R"({"t":"answer","sdp":"x"})", "unknown message"},
        {"extra session key",
         R"({"t":"session","session_id":")" + kSessionId +
             R"(","ice_servers":[],"ice_refresh_in_ms":1,"x":1})",
         "unexpected fields"},
        {"missing offer key", R"({"t":"offer","sdp":"v=0"})", "unexpected fields"},
        {"short session id",
         R"({"t":"session","session_id":")" + kSessionId.left(33) +
             R"(","ice_servers":[],"ice_refresh_in_ms":1})",
         "invalid session"},
        {"refresh zero",
         R"({"t":"session","session_id":")" + kSessionId +
             R"(","ice_servers":[],"ice_refresh_in_ms":0})",
         "invalid number"},
        {"empty sdp", offerWithSdp(""), "invalid sdp"},
        {"sdp of 32769 bytes", offerWithSdp(QByteArray(32769, 'a')), "invalid sdp"},
        {"sdp of 10923 three-byte characters (32769 bytes)",
         offerWithSdp(QString(10923, QChar(0x20AC)).toUtf8()), "invalid sdp"},
        {"mline 2", R"({"t":"candidate","candidate":null,"mid":null,"mline":2,"epoch":1})",
         "invalid number"},
        {"epoch 0", R"({"t":"offer","sdp":"v=0","epoch":0})", "invalid number"},
        {"epoch as real", R"({"t":"offer","sdp":"v=0","epoch":1.0})", "invalid number"},
        {"epoch as text", R"({"t":"offer","sdp":"v=0","epoch":"1"})", "invalid number"},
        {"epoch above a million", R"({"t":"offer","sdp":"v=0","epoch":1000001})", "invalid number"},
        {"empty candidate", R"({"t":"candidate","candidate":"","mid":null,"mline":0,"epoch":1})",
         "invalid candidate"},
        {"candidate of 513",
         R"({"t":"candidate","candidate":")" + QByteArray(513, 'c') +
             R"(","mid":null,"mline":0,"epoch":1})",
         "invalid candidate"},
        {"mid of 17",
         R"({"t":"candidate","candidate":null,"mid":")" + QByteArray(17, 'm') +
             R"(","mline":0,"epoch":1})",
         "invalid mid"},
        {"username without credential",
         R"({"t":"ice_servers","ice_servers":[{"urls":["turn:t.example"],"username":"u"}]})",
         "invalid ice credential"},
        {"credential not text",
         R"({"t":"ice_servers","ice_servers":[{"urls":["turn:t.example"],"username":"u","credential":5}]})",
         "invalid ice credential"},
        {"other url scheme",
         R"({"t":"ice_servers","ice_servers":[{"urls":["https://t.example"]}]})",
         "invalid ice server urls"},
        {"upper-case scheme", R"({"t":"ice_servers","ice_servers":[{"urls":["STUN:s"]}]})",
         "invalid ice server urls"},
        {"empty urls", R"({"t":"ice_servers","ice_servers":[{"urls":[]}]})",
         "invalid ice server urls"},
        {"extra server key",
         R"({"t":"ice_servers","ice_servers":[{"urls":["stun:s"],"policy":1}]})",
         "invalid ice server"},
        {"server not an object", R"({"t":"ice_servers","ice_servers":["stun:s"]})",
         "invalid ice server"},
        {"nine servers", R"({"t":"ice_servers","ice_servers":)" + nine + "}",
         "invalid ice servers"},
        {"servers not a list", R"({"t":"ice_servers","ice_servers":{}})", "invalid ice servers"},
        {"reason restart", R"({"t":"closing","reason":"restart"})", "invalid reason"},
        {"reason not text", R"({"t":"closing","reason":1})", "invalid reason"},
    };
    for (const FaultCase &fault : cases)
        EXPECT_EQ(protocolFault(fault.frame), QString::fromLatin1(fault.message)) << fault.name;
    // A turn server with both credentials is sound.
    EXPECT_EQ(protocolFault(R"({"t":"ice_servers","ice_servers":[)" + turn + "]}"),
              QStringLiteral("(parsed)"));
}

TEST(ScreenServerMessages, ValidFramesParseWhole)
{
    // The second server has an empty username next to a credential. That is accepted, since the
    // pair has to be present but the username may be empty.
    const ScreenServerMessage session = parseScreenServerMessage(
        R"({"t":"session","session_id":")" + kSessionId +
        R"(","ice_servers":[{"urls":["stun:s.example:3478"]},{"urls":["turns:t.example"],"username":"","credential":"secret"}],"ice_refresh_in_ms":86400000})");
    // An absent credential gives nullopt and an empty one gives an empty string, so the two remain
    // distinct after parsing.
    EXPECT_EQ(std::get<ScreenSessionMessage>(session).iceServers,
              (QList<ScreenIceServer>{{{"stun:s.example:3478"}, std::nullopt, std::nullopt},
                                      {{"turns:t.example"}, QString(""), QString("secret")}}));

    // The largest SDP accepted; one byte more is a fault in the table above.
    const QByteArray exact(32768, 'a');
    EXPECT_EQ(std::get<ScreenOfferMessage>(parseScreenServerMessage(offerWithSdp(exact))).sdp,
              QString::fromLatin1(exact));
    // 10922 three-byte characters and two bytes: 32768 bytes but far fewer characters.
    const QByteArray multiByte = QString(10922, QChar(0x20AC)).toUtf8() + "ab";
    // The parsed text is a QString, whose size counts UTF-16 units: 10922 + 2 = 10924. A limit
    // applied to this size would let far larger frames through.
    EXPECT_EQ(
        std::get<ScreenOfferMessage>(parseScreenServerMessage(offerWithSdp(multiByte))).sdp.size(),
        10924);

    // The highest values that pass: "mline" 1 and epoch 1000000, where 2 and 1000001 are refused.
    // A null candidate and a null mid both become nullopt.
    EXPECT_EQ(std::get<ScreenCandidateMessage>(parseScreenServerMessage(
                  R"({"t":"candidate","candidate":null,"mid":null,"mline":1,"epoch":1000000})")),
              (ScreenCandidateMessage{std::nullopt, std::nullopt, 1, 1000000}));
    // The full word is needed; "restart" alone is an invalid reason.
    EXPECT_EQ(std::get<ScreenClosingMessage>(
                  parseScreenServerMessage(R"({"t":"closing","reason":"server_restart"})"))
                  .reason,
              QStringLiteral("server_restart"));
    // An empty list of servers is valid, unlike an empty list of urls inside a server.
    EXPECT_EQ(std::get<ScreenIceServersMessage>(
                  parseScreenServerMessage(R"({"t":"ice_servers","ice_servers":[]})"))
                  .iceServers.size(),
              0);
}

TEST(ScreenServerMessages, TextForms)
{
    EXPECT_EQ(ScreenProtocolException(QStringLiteral("invalid sdp")).toString(),
              QStringLiteral("ScreenProtocolException: invalid sdp"));
    EXPECT_EQ(ScreenSignalingRefused(401).toString(),
              QStringLiteral("ScreenSignalingRefused(401)"));
    // With no HTTP status to show, the text says null in place of a number.
    EXPECT_EQ(ScreenSignalingRefused(std::nullopt).toString(),
              QStringLiteral("ScreenSignalingRefused(null)"));
}

TEST(ScreenClientFrames, AreExactText)
{
    // A build that is not a number, such as "dev", is sent as 1, and so is the empty string
    // further down; "412" is sent as the number 412.
    EXPECT_EQ(
        screenHelloMessage(screenPackageBuild(QStringLiteral("dev"))),
        QByteArray(
            R"({"t":"hello","v":1,"platform":"macos","build":1,"codecs":{"h264":true,"vp8":true}})"));
    EXPECT_EQ(
        screenHelloMessage(screenPackageBuild(QStringLiteral("412"))),
        QByteArray(
            R"({"t":"hello","v":1,"platform":"macos","build":412,"codecs":{"h264":true,"vp8":true}})"));
    EXPECT_EQ(
        screenHelloMessage(screenPackageBuild(QString())),
        QByteArray(
            R"({"t":"hello","v":1,"platform":"macos","build":1,"codecs":{"h264":true,"vp8":true}})"));
    EXPECT_EQ(screenReconnectMessage(), QByteArray(R"({"t":"reconnect"})"));
    EXPECT_EQ(screenByeMessage(), QByteArray(R"({"t":"bye"})"));
    // The line break of the SDP must leave as the JSON escapes \r and \n. The expected value is a
    // raw string, so it holds the backslashes themselves.
    EXPECT_EQ(screenAnswerMessage(QStringLiteral("v=0\r\n")),
              QByteArray(R"({"t":"answer","sdp":"v=0\r\n"})"));
    // A missing mid is written as null and the key stays in the frame.
    EXPECT_EQ(
        screenCandidateMessage(QStringLiteral("candidate:1 1 udp 1 10.0.0.2 5000 typ host"),
                               std::nullopt, 0),
        QByteArray(
            R"({"t":"candidate","candidate":"candidate:1 1 udp 1 10.0.0.2 5000 typ host","mid":null,"mline":0})"));
    // The mid is text even when it looks like a number, while "mline" is a bare number.
    EXPECT_EQ(screenCandidateMessage(QStringLiteral("c"), QStringLiteral("0"), 1),
              QByteArray(R"({"t":"candidate","candidate":"c","mid":"0","mline":1})"));
}

// Mutated frames either parse or fail with the protocol error, never with anything else.
TEST(ScreenServerMessages, BoundedMutationsOnlyEverFailAsProtocolErrors)
{
    // Starting from valid frames keeps most of the structure after a few edits, so checks behind
    // the JSON parsing are reached too. The doubled backslashes in the offer give JSON escapes,
    // not real line breaks.
    const QList<QByteArray> seeds{
        R"({"t":"session","session_id":")" + kSessionId +
            R"(","ice_servers":[{"urls":["turn:t"],"username":"u","credential":"c"}],"ice_refresh_in_ms":5})",
        offerWithSdp("v=0\\r\\nm=video 9\\r\\na=mid:0"),
        R"({"t":"candidate","candidate":"candidate:1 1 udp 1 1.2.3.4 9 typ host","mid":"0","mline":0,"epoch":3})",
        R"({"t":"closing","reason":"revoked"})",
    };
    // A fixed seed gives the same frames on each run, so a failure can be repeated.
    QRandomGenerator random(84);
    // JSON punctuation, digits and letters found in its literals, then a control character and
    // 0xff, a byte that never occurs in valid UTF-8.
    const QByteArray alphabet = "{}[]\",:0123456789.-eE\\ntfu \x01\xff";
    for (int round = 0; round < 4000; ++round) {
        QByteArray frame = seeds[random.bounded(seeds.size())];
        const int edits = 1 + random.bounded(4);
        // A removal can empty the frame, and then there is no position left to edit.
        for (int e = 0; e < edits && !frame.isEmpty(); ++e) {
            const int at = random.bounded(frame.size());
            switch (random.bounded(3)) {
            case 0:
                frame[at] = alphabet[random.bounded(alphabet.size())];
                break;
            case 1:
                // The length may reach past the end; QByteArray then cuts the array off at this
                // position.
                frame.remove(at, 1 + random.bounded(3));
                break;
            default:
                frame.insert(at, alphabet[random.bounded(alphabet.size())]);
                break;
            }
        }
        // Either outcome is fine, so the parsed value is dropped and a protocol error is
        // swallowed. Anything else is reported with the frame that caused it.
        try {
            parseScreenServerMessage(frame);
        } catch (const ScreenProtocolException &) {
        } catch (const std::exception &error) {
            ADD_FAILURE() << "frame " << frame.toStdString() << " threw " << error.what();
        }
    }
}

// The lenient reader of the data channel: each kind with its fields, and what is no message.
TEST(ScreenControlMessages, ReadsTheFiveKindsAndNothingElse)
{
    using Read = std::optional<ScreenControlMessage>;
    // A hello is taken with whatever it has: missing or null fields stay empty, an object as
    // encoder is kept as its JSON text, and 1920 stays an integer while 1080.5 becomes a real. The
    // other kinds need their fields in the right type, so "yes" for a status or 1.0 in a pong
    // makes the whole message unread. An empty "ack" is still read; what it means is left to the
    // session.
    const struct {
        const char *name;
        QByteArray text;
        Read expected;
    } cases[] = {
        {"hello", R"({"t":"hello","encoder":"vp8","w":1920,"h":1080.5})",
         ScreenControlHello{QStringLiteral("vp8"), QVariant::fromValue<qlonglong>(1920), 1080.5}},
        {"hello without fields", R"({"t":"hello","encoder":null})", ScreenControlHello{}},
        {"hello with an object", R"({"t":"hello","encoder":{"a":1}})",
         ScreenControlHello{QStringLiteral(R"({"a":1})"), {}, {}}},
        {"status", R"({"t":"status","control":false})", ScreenControlStatus{false}},
        {"status as text", R"({"t":"status","control":"yes"})", std::nullopt},
        {"cursor", R"({"t":"cursor","shape":"resize_row"})",
         ScreenControlCursor{QStringLiteral("resize_row")}},
        {"unknown cursor", R"({"t":"cursor","shape":"hand"})", std::nullopt},
        {"barrier ack", R"({"t":"barrier_ack","nonce":"n1","ack":""})",
         ScreenControlBarrierAck{QStringLiteral("n1"), QString()}},
        {"barrier ack without ack", R"({"t":"barrier_ack","nonce":"n1"})", std::nullopt},
        {"pong", R"({"t":"pong","c":1700000000000,"s":-5})", ScreenControlPong{1700000000000, -5}},
        {"pong written as real", R"({"t":"pong","c":1.0,"s":2})", std::nullopt},
        {"unknown kind", R"({"t":"other"})", std::nullopt},
        {"kind not text", R"({"t":1})", std::nullopt},
        {"array", "[1]", std::nullopt},
        {"not JSON", "not json", std::nullopt},
        {"oversized", R"({"t":"status","control":true,"pad":")" + QByteArray(65536, 'x') + "\"}",
         std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(readScreenControlMessage(c.text), c.expected) << c.name;
    // The two subtracted bytes are the closing quote and brace, so the whole message is exactly
    // 65536 bytes, the largest that is read. The oversized case pads by 65536 on top of its other
    // text and is refused.
    const QByteArray fitting = R"({"t":"status","control":true,"p":")";
    EXPECT_EQ(
        readScreenControlMessage(fitting + QByteArray(65536 - fitting.size() - 2, 'x') + "\"}"),
        Read(ScreenControlStatus{true}));
}

} // namespace
} // namespace orvo
