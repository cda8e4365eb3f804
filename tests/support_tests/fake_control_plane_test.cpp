/*
 * Exercises the scripted HTTPS test server over real loopback connections. Most tests script
 * replies on the fixture's server, send requests through Qt's network manager and compare the
 * answer with what the server recorded. RawClient sends exact bytes where framing or malformed
 * input matters, and endingSeenBelowQt uses OpenSSL directly to tell a reset from an orderly
 * close. The server is served by the test thread's event loop, so waits have to run through
 * processEventsUntil or waitForRequests; a blocking wait would stop the server as well.
 */
#include "support/async.h"
#include "support/fake_control_plane.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace orvo::test {
namespace {

// What finish() copies out of a reply before it is deleted. The status stays 0 when no HTTP answer
// arrived, because the missing attribute converts to 0.
struct Result {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    HeaderList headers;
    QByteArray body;
};

// Setting the CA list replaces the default one, so a client with this configuration accepts only
// chains that lead to the given certificate and not the system's authorities.
QSslConfiguration trusting(const QByteArray &caPem)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromData(caPem, QSsl::Pem));
    return configuration;
}

class FakeControlPlaneTest : public ::testing::Test {
protected:
    QNetworkReply *start(const QByteArray &method, const QByteArray &target,
                         const QByteArray &body = {}, const HeaderList &headers = {},
                         const QByteArray &caPem = {})
    {
        // The target is appended already encoded and parsed strictly, so a sequence such as %2F
        // reaches the server as written instead of being decoded or repaired.
        QNetworkRequest request(
            QUrl::fromEncoded(server.baseUrl().toUtf8() + target, QUrl::StrictMode));
        // With the manual policy a 3xx answer comes back to the test as it is, and Qt sends no
        // second request to its target.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        // An empty caPem stands for the server's own CA. Only a test of refused trust needs to
        // pass another one.
        request.setSslConfiguration(trusting(caPem.isEmpty() ? server.caPem() : caPem));
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        if (body.isEmpty() && method == "GET")
            return network.get(request);
        return network.sendCustomRequest(request, method, body);
    }

    // Waits for the reply, copies its result and schedules its deletion, so the caller must not
    // use the pointer once the event loop runs again. A timeout is recorded as a failure but does
    // not stop the test, and the result then holds whatever had arrived.
    static Result finish(QNetworkReply *reply)
    {
        EXPECT_TRUE(processEventsUntil([reply] { return reply->isFinished(); }));
        Result result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.error = reply->error();
        result.headers = reply->rawHeaderPairs();
        // An aborted reply can already be closed, and reading from a closed device only draws a
        // warning from Qt.
        if (reply->isOpen())
            result.body = reply->readAll();
        reply->deleteLater();
        return result;
    }

    // Returns only after the reply has finished, so consecutive calls never overlap. Tests that
    // must act while a request is in flight call start() and finish() separately.
    Result send(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
                const HeaderList &headers = {})
    {
        return finish(start(method, target, body, headers));
    }

    // Members are destroyed in reverse order, so the manager and the replies it still owns go
    // before the server they talk to.
    FakeControlPlane server;
    QNetworkAccessManager network;
};

// A TLS client that writes exact bytes and reads what comes back, for what a real HTTP client
// would never send.
class RawClient {
public:
    explicit RawClient(const FakeControlPlane &server)
    {
        // The TLS settings have to be in place before connecting, since the handshake uses them.
        socket.setSslConfiguration(trusting(server.caPem()));
        QObject::connect(&socket, &QSslSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
        // connectToHostEncrypted returns at once. Waiting here for the handshake lets tests write
        // straight after construction.
        EXPECT_TRUE(processEventsUntil([this] { return socket.isEncrypted(); }));
    }

    // This only queues the bytes; they leave as the event loop runs. A test that needs them gone
    // first waits until bytesToWrite() is 0.
    void write(const QByteArray &bytes) { socket.write(bytes); }

    // Searches everything received since the connection opened or since the test last cleared
    // received, so a marker from an earlier answer matches at once.
    bool receiveUntil(const QByteArray &marker)
    {
        return processEventsUntil([&] { return received.contains(marker); });
    }

    bool waitForClose()
    {
        const bool closed = processEventsUntil(
            [this] { return socket.state() == QAbstractSocket::UnconnectedState; });
        // Picks up bytes still buffered in the socket when it closed, so that the last part of an
        // answer is not missed.
        received += socket.readAll();
        return closed;
    }

    QSslSocket socket;
    QByteArray received;
};

// How the server ended a connection, seen from below Qt (whose socket layer reads a reset as the
// end of the stream): a plain OpenSSL client on a blocking socket, run on a thread of its own
// while this one serves.
struct EndingSeen {
    QByteArray received; // what was decrypted before the end
    bool reset = false;  // ECONNRESET
    bool closed = false; // an orderly end of the stream
};

// Connects to the loopback port, sends the request and reads until the stream ends, then reports
// how it ended. If connecting, the handshake or the write fails, both flags stay false and nothing
// is received, so a test that expects either ending fails.
EndingSeen endingSeenBelowQt(quint16 port, const QByteArray &request)
{
    EndingSeen seen;
    // The flag only tells the waiting loop that the client is through. The results in seen are
    // read after join(), when the thread can no longer write them.
    std::atomic<bool> done = false;
    std::thread client([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        SSL_CTX *context = SSL_CTX_new(TLS_client_method());
        // With this option OpenSSL treats a connection closed without a TLS close notification as
        // a normal end. closed therefore covers a plain TCP close too, and only a real reset is
        // left to show up as a system error.
        SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
        SSL *ssl = SSL_new(context);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1 &&
            SSL_write(ssl, request.constData(), int(request.size())) > 0) {
            char buffer[4096];
            for (;;) {
                const int read = SSL_read(ssl, buffer, sizeof buffer);
                if (read > 0) {
                    seen.received.append(buffer, read);
                    continue;
                }
                // The error has to be fetched right after the read and on the same thread, because
                // SSL_get_error looks at that thread's error queue and errno can be overwritten by
                // later calls.
                const int error = SSL_get_error(ssl, read);
                seen.closed = error == SSL_ERROR_ZERO_RETURN;
                seen.reset = error == SSL_ERROR_SYSCALL && errno == ECONNRESET;
                break;
            }
        }
        // SSL_set_fd does not hand over ownership of the descriptor, so freeing the SSL object
        // leaves it open and it is closed separately.
        SSL_free(ssl);
        SSL_CTX_free(context);
        ::close(fd);
        done = true;
    });
    // Events must run before the join: the server answers on this thread, so joining first would
    // leave the client waiting for a handshake that never comes.
    EXPECT_TRUE(processEventsUntil([&] { return done.load(); }, 10000));
    client.join();
    return seen;
}

// Returns the value of the first header with that name, whatever its case. A missing header and an
// empty value both compare equal to QByteArray(), which the tests use to check for absence.
QByteArray headerOf(const HeaderList &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Keeps order, case and duplicates, so a comparison with a list checks all three.
QList<QByteArray> namesOf(const HeaderList &headers)
{
    QList<QByteArray> names;
    for (const auto &header : headers)
        names.append(header.first);
    return names;
}

TEST(TestCertificates, ServerCertificateNamesLoopbackAndIsValidNow)
{
    const TestCertificates &certificates = TestCertificates::shared();
    // The same address twice shows that the certificates are made once and shared, so a CA taken
    // from shared() matches the one the servers use.
    EXPECT_EQ(&certificates, &TestCertificates::shared());
    const QSslCertificate server(certificates.serverCertificatePem, QSsl::Pem);
    const QSslCertificate ca(certificates.caPem, QSsl::Pem);
    const QSslCertificate other(certificates.otherCaPem, QSsl::Pem);
    ASSERT_FALSE(server.isNull());
    ASSERT_FALSE(ca.isNull());
    ASSERT_FALSE(other.isNull());

    const auto names = server.subjectAlternativeNames();
    EXPECT_TRUE(names.values(QSsl::IpAddressEntry).contains(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(names.values(QSsl::DnsEntry).contains(QStringLiteral("localhost")));
    EXPECT_EQ(server.issuerInfo(QSslCertificate::CommonName),
              ca.subjectInfo(QSslCertificate::CommonName));
    EXPECT_NE(ca.subjectInfo(QSslCertificate::CommonName),
              other.subjectInfo(QSslCertificate::CommonName));
    // Names and keys both differ, so a chain issued by the first CA cannot be verified against the
    // second. The test of refused trust depends on this.
    EXPECT_NE(ca.publicKey().toDer(), other.publicKey().toDer());

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The validity starts at least 23 hours ago, which tolerates clock differences, and ends in 29
    // to 31 days; the two-day window leaves room for when the certificate was made.
    EXPECT_LE(server.effectiveDate(), now.addSecs(-23 * 3600));
    EXPECT_GE(server.expiryDate(), now.addDays(29));
    EXPECT_LE(server.expiryDate(), now.addDays(31));
    EXPECT_FALSE(QSslKey(certificates.serverKeyPem, QSsl::Ec, QSsl::Pem).isNull());
}

TEST_F(FakeControlPlaneTest, AnswersScriptedJsonAndRecordsTheRequestAsSent)
{
    server.reply("POST", "/v1/runs", ScriptedReply::json(201, R"({"id":"r1"})"));
    // The query holds an encoded slash, and the headers are in an order that is not alphabetical,
    // so decoding or sorting on the way would show in the record below.
    const Result result =
        send("POST", "/v1/runs?limit=5&a=%2F", R"({"text":"hi"})",
             {{"X-Second", "2"}, {"X-First", "1"}, {"Authorization", "Bearer t"}});

    EXPECT_EQ(result.error, QNetworkReply::NoError);
    EXPECT_EQ(result.status, 201);
    EXPECT_EQ(result.body, R"({"id":"r1"})");
    EXPECT_EQ(headerOf(result.headers, "Content-Type"), "application/json");
    // The scripted reply sets no length; {"id":"r1"} is 11 bytes long.
    EXPECT_EQ(headerOf(result.headers, "Content-Length"), "11");
    EXPECT_EQ(headerOf(result.headers, "Connection"), "keep-alive");

    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/runs");
    EXPECT_EQ(request.query, "limit=5&a=%2F");
    EXPECT_EQ(request.body, R"({"text":"hi"})");
    EXPECT_EQ(request.header("authorization"), "Bearer t");
    EXPECT_TRUE(request.hasHeader("X-FIRST"));
    EXPECT_FALSE(request.hasHeader("X-Missing"));
    EXPECT_EQ(request.header("X-Missing"), QByteArray());
    EXPECT_EQ(request.connection, 1);
    // headerNames() gives lower-case names in the order sent, while the headers field keeps their
    // case. indexOf gives -1 for a missing name, which would pass the first comparison, so the
    // check for X-Second at the end is needed as well.
    const QList<QByteArray> names = request.headerNames();
    EXPECT_LT(names.indexOf("x-second"), names.indexOf("x-first"));
    EXPECT_LT(names.indexOf("x-first"), names.indexOf("authorization"));
    EXPECT_TRUE(std::any_of(request.headers.begin(), request.headers.end(), [](const auto &header) {
        return header.first == "X-Second";
    })) << "header names are kept as sent";
}

TEST_F(FakeControlPlaneTest, LooksUpQueuedRepliesThenHandlerThenStandingReplyThenNotFound)
{
    server.answerUnscripted(); // the not-found answer is what this test is about
    server.reply("GET", "/v1/state", ScriptedReply::json(200, R"({"from":"reply"})"));
    server.replyOnce("GET", "/v1/state", ScriptedReply::json(200, R"({"from":"once-1"})"));
    server.replyOnce("GET", "/v1/state", ScriptedReply::json(200, R"({"from":"once-2"})"));
    int handled = 0;
    // Returning nullopt passes the request on to the standing reply. The counter rises only when
    // the handler itself answers.
    server.setHandler([&](const RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (request.query != "handler")
            return std::nullopt;
        ++handled;
        return ScriptedReply::json(202, R"({"from":"handler"})");
    });

    // The two queued replies go out first, in the order they were added, even though the query
    // would suit the handler. The third request reaches the handler and the fourth, without that
    // query, falls through to the standing reply, so handled ends at 1.
    EXPECT_EQ(send("GET", "/v1/state?handler").body, R"({"from":"once-1"})");
    EXPECT_EQ(send("GET", "/v1/state?handler").body, R"({"from":"once-2"})");
    const Result handledResult = send("GET", "/v1/state?handler");
    EXPECT_EQ(handledResult.status, 202);
    EXPECT_EQ(handledResult.body, R"({"from":"handler"})");
    EXPECT_EQ(send("GET", "/v1/state").body, R"({"from":"reply"})");
    EXPECT_EQ(handled, 1);

    // Method and path both have to match exactly.
    for (const auto &[method, target] : {std::pair<QByteArray, QByteArray>{"POST", "/v1/state"},
                                         {"GET", "/v1/state/"},
                                         {"GET", "/v1/State"},
                                         {"GET", "/v1/st%2Fate"}}) {
        const Result result =
            send(method, target, method == "POST" ? QByteArray("{}") : QByteArray());
        EXPECT_EQ(result.status, 404) << method.constData() << ' ' << target.constData();
        EXPECT_EQ(result.body, R"({"error":"not_found"})");
    }
    // Four is the number of GETs sent to this path above. The POST and the three differently
    // spelled paths are recorded under their own method and path.
    EXPECT_EQ(server.requestsTo("GET", "/v1/state").size(), 4);
    EXPECT_EQ(server.requestsTo("GET", "/v1/st%2Fate").size(), 1)
        << "paths are recorded still encoded";

    server.clearReplies();
    EXPECT_EQ(send("GET", "/v1/state").status, 404);
    // answerUnscripted() still applies after the replies are cleared, so the 404s in this test are
    // not held against it.
    EXPECT_TRUE(server.unscriptedRequests().isEmpty());
    server.clearRequests();
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(FakeControlPlaneTest, SendsScriptedHeadersInOrderAndAddsOnlyWhatIsMissing)
{
    ScriptedReply custom;
    custom.status = 200;
    custom.headers = {{"X-Zulu", "z"}, {"Content-Type", "text/plain"}, {"X-Alpha", "a"}};
    custom.body = "hello";
    server.reply("GET", "/custom", custom);

    const Result result = send("GET", "/custom");
    EXPECT_EQ(result.body, "hello");
    // The three scripted headers come first, in their own order. The scripted Content-Type is
    // kept, and just the length and connection headers are appended.
    const QList<QByteArray> expected{"X-Zulu", "Content-Type", "X-Alpha", "Content-Length",
                                     "Connection"};
    EXPECT_EQ(namesOf(result.headers), expected);

    // A reply that sets its own framing and connection header is not given a second one.
    RawClient raw(server);
    ScriptedReply framed;
    // Lower-case names show that the search for headers already set ignores case. The status is
    // not set here and comes out as 200 OK.
    framed.headers = {{"connection", "keep-alive"}, {"content-length", "3"}};
    framed.body = "abc";
    server.reply("GET", "/framed", framed);
    raw.write("GET /framed HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(raw.receiveUntil("abc"));
    EXPECT_EQ(raw.received,
              "HTTP/1.1 200 OK\r\nconnection: keep-alive\r\ncontent-length: 3\r\n\r\nabc");
}

TEST_F(FakeControlPlaneTest, RedirectsAreAnsweredNotFollowed)
{
    server.reply("GET", "/old", ScriptedReply::redirect(302, "https://elsewhere.invalid/new"));
    server.reply("POST", "/moved", ScriptedReply::redirect(308, "/v1/new"));

    const Result found = send("GET", "/old");
    EXPECT_EQ(found.status, 302);
    EXPECT_EQ(headerOf(found.headers, "Location"), "https://elsewhere.invalid/new");
    EXPECT_EQ(headerOf(found.headers, "Content-Length"), "0");
    EXPECT_EQ(send("POST", "/moved", "{}").status, 308);
    // One request per call: neither redirect led to a second one.
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(FakeControlPlaneTest, ChunkedRepliesArriveInPiecesAndWhole)
{
    ScriptedReply chunked = ScriptedReply::json(200, {});
    // The empty piece matters: a chunk of size zero ends a chunked body, so sending it as it
    // stands would cut the answer off after the first piece. The server has to leave it out.
    chunked.chunks = {"{\"a\":", "", "[1,2],", "\"b\":true}"};
    chunked.chunkDelayMs = 20;
    server.reply("GET", "/stream", chunked);

    QNetworkReply *reply = start("GET", "/stream");
    QByteArray firstPiece;
    // Only the first arrival is kept, and peeking leaves the bytes in the reply for finish() to
    // read. The 20 ms between chunks gives the first one time to arrive alone.
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        if (firstPiece.isEmpty())
            firstPiece = reply->peek(reply->bytesAvailable());
    });
    const Result result = finish(reply);
    EXPECT_EQ(result.error, QNetworkReply::NoError);
    EXPECT_EQ(result.body, R"({"a":[1,2],"b":true})");
    EXPECT_EQ(headerOf(result.headers, "Transfer-Encoding"), "chunked");
    EXPECT_EQ(headerOf(result.headers, "Content-Length"), QByteArray());
    EXPECT_EQ(firstPiece, "{\"a\":") << "the first chunk is readable before the rest is sent";

    RawClient raw(server);
    raw.write("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(raw.receiveUntil("0\r\n\r\n"));
    // The pieces are 5, 6 and 9 bytes long, followed by the terminating zero chunk, with nothing
    // on the wire for the empty piece.
    EXPECT_TRUE(raw.received.endsWith(
        "\r\n\r\n5\r\n{\"a\":\r\n6\r\n[1,2],\r\n9\r\n\"b\":true}\r\n0\r\n\r\n"))
        << raw.received.constData();
}

TEST_F(FakeControlPlaneTest, ChunksUnderAScriptedLengthAreOneSlowBody)
{
    ScriptedReply slow;
    // A scripted length, here the 6 bytes of both pieces together, switches off chunked framing.
    // The pieces are then sent as plain body bytes with the delay between them.
    slow.headers = {{"Content-Length", "6"}};
    slow.chunks = {"abc", "def"};
    slow.chunkDelayMs = 5;
    server.reply("GET", "/slow", slow);

    const Result result = send("GET", "/slow");
    EXPECT_EQ(result.body, "abcdef");
    EXPECT_EQ(headerOf(result.headers, "Transfer-Encoding"), QByteArray());
}

TEST_F(FakeControlPlaneTest, DelayedReplyComesAfterTheRequestIsRecorded)
{
    ScriptedReply delayed = ScriptedReply::json(200, "{}");
    delayed.delayMs = 30;
    server.reply("GET", "/late", delayed);

    QNetworkReply *reply = start("GET", "/late");
    // Returns as soon as the request is recorded, which is before the 30 ms delay has passed, so
    // the reply can still be seen unfinished.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_FALSE(reply->isFinished());
    EXPECT_EQ(finish(reply).body, "{}");
}

TEST_F(FakeControlPlaneTest, ResetClosesWithoutAnswerAndTheServerGoesOn)
{
    ScriptedReply reset;
    reset.resetConnection = true;
    server.reply("POST", "/v1/send", reset);

    // Qt repeats a request, even a POST, on a fresh connection when one closes before any byte
    // of an answer came back; a reset stays a reset only while every attempt is reset.
    const Result failed = send("POST", "/v1/send", "{}");
    EXPECT_EQ(failed.error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(failed.status, 0);
    // How often Qt repeats the request is its own affair, so the count is checked only against the
    // number of connections and not against a fixed value.
    const int attempts = server.requestCount();
    EXPECT_GE(attempts, 1);
    EXPECT_EQ(server.connectionCount(), attempts) << "each attempt came on its own connection";

    // Scripting the same method and path again replaces the standing reply, so the server answers
    // normally from here on.
    server.reply("POST", "/v1/send", ScriptedReply::json(200, R"({"ok":true})"));
    const Result next = send("POST", "/v1/send", "{}");
    EXPECT_EQ(next.error, QNetworkReply::NoError);
    EXPECT_EQ(next.body, R"({"ok":true})");
}

// A request that nothing scripted fails the test when the server goes, unless a default answer
// was asked for; it is answered with the not-found reply either way.
TEST(FakeControlPlaneUnscripted, FailsTheTestUnlessADefaultAnswerWasAskedFor)
{
    QNetworkAccessManager network;
    // Sends a plain GET to whichever server is passed in and returns the status. The fixture is
    // not used because its server would live until the end of the test, outside the block that
    // captures the failure.
    const auto get = [&network](const FakeControlPlane &server, const char *path) {
        QNetworkRequest request(QUrl(server.baseUrl() + QLatin1String(path)));
        request.setSslConfiguration(trusting(server.caPem()));
        QNetworkReply *reply = network.get(request);
        EXPECT_TRUE(processEventsUntil([reply] { return reply->isFinished(); }));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    };
    // The block must produce exactly one non-fatal failure containing the given text. The server
    // is created inside it so that its destructor reports there, and the checks in the block have
    // to pass, since a further failure would break the expectation. The message includes the query
    // as sent.
    EXPECT_NONFATAL_FAILURE(
        {
            FakeControlPlane server;
            server.reply("GET", "/v1/known", ScriptedReply::json(200, "{}"));
            EXPECT_EQ(get(server, "/v1/known"), 200);
            EXPECT_EQ(get(server, "/v1/wrong?x=1"), 404);
            EXPECT_EQ(server.unscriptedRequests().size(), 1);
        },
        "no reply scripted for GET /v1/wrong?x=1");

    // This server is destroyed outside any capturing block, so if it reported the unscripted
    // request the test would fail.
    FakeControlPlane lenient;
    lenient.answerUnscripted(ScriptedReply::json(503, "{}"));
    EXPECT_EQ(get(lenient, "/v1/anything"), 503);
    EXPECT_TRUE(lenient.unscriptedRequests().isEmpty());
}

TEST_F(FakeControlPlaneTest, ResetAndOrderlyCloseEndTheStreamEachItsOwnWay)
{
    ScriptedReply reset;
    reset.resetConnection = true;
    ScriptedReply closed;
    closed.closeConnection = true;
    ScriptedReply cut = ScriptedReply::json(200, R"({"ok":true})");
    // Twelve bytes end exactly after "HTTP/1.1 200", in the middle of the status line.
    cut.cutAfterBytes = 12;
    server.reply("GET", "/reset", reset);
    server.reply("GET", "/close", closed);
    server.reply("GET", "/cut", cut);

    const EndingSeen afterReset =
        endingSeenBelowQt(server.port(), "GET /reset HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(afterReset.reset);
    EXPECT_EQ(afterReset.received, QByteArray());
    const EndingSeen afterClose =
        endingSeenBelowQt(server.port(), "GET /close HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(afterClose.closed);
    EXPECT_FALSE(afterClose.reset);
    EXPECT_EQ(afterClose.received, QByteArray());
    const EndingSeen afterCut =
        endingSeenBelowQt(server.port(), "GET /cut HTTP/1.1\r\nHost: x\r\n\r\n");
    // A cut answer ends like an orderly close, not like a reset, after exactly the bytes allowed.
    EXPECT_TRUE(afterCut.closed);
    EXPECT_EQ(afterCut.received, QByteArray("HTTP/1.1 200"));
    // The OpenSSL client never repeats a request, so the count is exact here, unlike with Qt's
    // manager.
    EXPECT_EQ(server.requestCount(), 3);
}

TEST_F(FakeControlPlaneTest, NeverAnswerKeepsTheClientWaiting)
{
    ScriptedReply silent;
    silent.neverAnswer = true;
    server.reply("POST", "/v1/hang", silent);

    QNetworkReply *reply = start("POST", "/v1/hang", "{}");
    ASSERT_TRUE(server.waitForRequests(1));
    // Waiting 50 ms for a second request that should not come also gives a wrongly sent answer
    // time to arrive before the next check.
    EXPECT_FALSE(server.waitForRequests(2, 50));
    EXPECT_FALSE(reply->isFinished());
    // Aborting finishes the reply at once, so finish() below returns without waiting for the
    // server.
    reply->abort();
    EXPECT_EQ(finish(reply).error, QNetworkReply::OperationCanceledError);

    // A silent connection still lets go of the client when the server drops it.
    server.reply("POST", "/v1/hang", ScriptedReply::json(200, "{}"));
    // The queued silent reply is used before the standing one. The first attempt therefore hangs,
    // and the repeat after the drop gets the 200.
    server.replyOnce("POST", "/v1/hang", silent);
    reply = start("POST", "/v1/hang", "{}");
    // The count includes the aborted request from above, so two means that this one has arrived.
    // The final three adds Qt's repeat.
    ASSERT_TRUE(server.waitForRequests(2));
    server.closeConnections();
    const Result answered = finish(reply);
    EXPECT_EQ(answered.error, QNetworkReply::NoError) << "repeated by Qt after the drop";
    EXPECT_EQ(server.requestCount(), 3);
}

TEST_F(FakeControlPlaneTest, ClientThatDoesNotTrustTheCaIsRefused)
{
    server.reply("GET", "/v1/health", ScriptedReply::json(200, R"({"ok":true})"));

    // The other CA is a valid certificate but did not issue the server's, so the handshake has to
    // fail on trust alone.
    const Result untrusted =
        finish(start("GET", "/v1/health", {}, {}, TestCertificates::shared().otherCaPem));
    EXPECT_EQ(untrusted.error, QNetworkReply::SslHandshakeFailedError);

    // Qt keeps connections per host and port whatever their TLS settings, so the next client
    // gets its own manager.
    QNetworkAccessManager systemTrustOnly;
    QNetworkRequest request(QUrl(server.baseUrl() + QStringLiteral("/v1/health")));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // No TLS configuration is set on this request, so it relies on the default authorities, which
    // do not include the test CA.
    EXPECT_EQ(finish(systemTrustOnly.get(request)).error, QNetworkReply::SslHandshakeFailedError);
    // Both clients gave up during the handshake, before any HTTP request was sent.
    EXPECT_EQ(server.requestCount(), 0);

    // Drops the connection state left by the refused attempt, so that the next request makes a new
    // handshake with the right CA.
    network.clearConnectionCache();

    EXPECT_EQ(send("GET", "/v1/health").status, 200);
}

TEST_F(FakeControlPlaneTest, ManySequentialRequestsShareOneConnection)
{
    server.setHandler([](const RecordedRequest &request) -> std::optional<ScriptedReply> {
        // The query is the loop index, so each answer can be matched to its own request.
        return ScriptedReply::json(200, "{\"n\":" + request.query + "}");
    });
    for (int i = 0; i < 40; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Odd rounds send a PUT with a body of 1000 + i bytes and even rounds a GET without one.
        // On a shared connection a body read too short or too long would spoil the request after
        // it.
        const QByteArray body = i % 2 ? QByteArray(1000 + i, 'x') : QByteArray();
        const Result result = send(i % 2 ? "PUT" : "GET", "/v1/item?" + n, body);
        ASSERT_EQ(result.body, "{\"n\":" + n + "}");
    }
    EXPECT_EQ(server.connectionCount(), 1);
    const QList<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 40);
    EXPECT_TRUE(std::all_of(requests.begin(), requests.end(),
                            [](const auto &r) { return r.connection == 1; }));
    // Request 7 is an odd round, so its body is 1007 bytes long.
    EXPECT_EQ(requests[7].body, QByteArray(1007, 'x'));
}

TEST_F(FakeControlPlaneTest, ReadsChunkedRequestBodies)
{
    server.answerUnscripted(); // only the body that arrived matters here
    RawClient raw(server);
    // The second chunk is a single space with an extension after its size, which must not end up
    // in the body. No zero chunk follows yet, so the request remains open.
    raw.write("POST /v1/upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
              "5\r\nhello\r\n1;ext=1\r\n \r\n");
    ASSERT_TRUE(processEventsUntil([&] { return raw.socket.bytesToWrite() == 0; }));
    EXPECT_EQ(server.requestCount(), 0) << "the body is not complete yet";
    // The last chunk, the zero chunk and a trailer header finish the request. The trailer is
    // consumed without becoming part of the body.
    raw.write("5\r\nworld\r\n0\r\nX-Trailer: t\r\n\r\n");
    ASSERT_TRUE(raw.receiveUntil(R"({"error":"not_found"})"));
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().first().body, "hello world");
}

TEST_F(FakeControlPlaneTest, AnswersRequestsWrittenBackToBackInOrder)
{
    server.reply("GET", "/a", ScriptedReply::json(200, "A"));
    server.reply("POST", "/b", ScriptedReply::json(200, "B"));
    ScriptedReply slow = ScriptedReply::json(200, "C");
    // The first request is the slow one, so its answer would come last if the server sent replies
    // as they became ready.
    slow.delayMs = 10;
    server.reply("GET", "/c", slow);

    RawClient raw(server);
    // The fourth request follows the body "xyz" without a break, so only the Content-Length of 3
    // shows where it starts.
    raw.write("GET /c HTTP/1.1\r\nHost: x\r\n\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n"
              "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyzGET /a HTTP/1.1\r\nHost: "
              "x\r\n\r\n");
    ASSERT_TRUE(server.waitForRequests(4));
    ASSERT_TRUE(processEventsUntil([&] { return raw.received.count("HTTP/1.1 200") == 4; }));
    // The order has to be C, A, B as requested. indexOf finds the first A, which answers the
    // second request and not the fourth.
    EXPECT_LT(raw.received.indexOf("\r\n\r\nC"), raw.received.indexOf("\r\n\r\nA"));
    EXPECT_LT(raw.received.indexOf("\r\n\r\nA"), raw.received.indexOf("\r\n\r\nB"));
    EXPECT_EQ(server.requests()[2].body, "xyz");
}

TEST_F(FakeControlPlaneTest, HonoursConnectionCloseAndHead)
{
    server.reply("HEAD", "/h", ScriptedReply::json(200, "body"));
    RawClient raw(server);
    raw.write("HEAD /h HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(raw.receiveUntil("\r\n\r\n"));
    // The length describes the body that a GET would have received, the 4 bytes of "body",
    // although none is sent.
    EXPECT_TRUE(raw.received.contains("Content-Length: 4\r\n"));
    EXPECT_TRUE(raw.received.endsWith("\r\n\r\n")) << "no body after a HEAD";

    // The first answer has to be cleared, or the checks below could match its bytes.
    raw.received.clear();
    raw.write("HEAD /h HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(raw.waitForClose());
    EXPECT_TRUE(raw.received.contains("Connection: close\r\n"));

    // An HTTP/1.0 client expects the connection to close without asking for it. The request also
    // has no Host header, and the status line still says HTTP/1.1.
    RawClient old(server);
    old.write("HEAD /h HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(old.waitForClose());
    EXPECT_TRUE(old.received.startsWith("HTTP/1.1 200 OK\r\n"));
}

TEST_F(FakeControlPlaneTest, RefusesMalformedRequestsAndKeepsServing)
{
    // One malformed request: a name for the failure message, the exact bytes to send and the
    // status code expected back.
    struct Case {
        const char *name;
        QByteArray bytes;
        QByteArray status;
    };
    // The binary case passes its length, 10, because its first byte is zero and a plain string
    // would end there. The last case never finishes its head, so the server has to refuse it for
    // its size without waiting for the end. The huge length is likewise refused from the header
    // alone, as no body follows it.
    const Case cases[] = {
        {"binary", QByteArray("\x00\x01\x02 \xff\xfe\r\n\r\n", 10), "400"},
        {"no target", "GET\r\n\r\n", "400"},
        {"unknown version", "GET / HTTP/2.0\r\n\r\n", "400"},
        {"relative target", "GET v1 HTTP/1.1\r\n\r\n", "400"},
        {"header without colon", "GET / HTTP/1.1\r\nBroken header\r\n\r\n", "400"},
        {"space before colon", "GET / HTTP/1.1\r\nName : v\r\n\r\n", "400"},
        {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", "400"},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "400"},
        {"conflicting lengths",
         "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "400"},
        {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "413"},
        {"unknown coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "400"},
        {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "400"},
        {"prefixed chunk size",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0x1\r\na\r\n0\r\n\r\n", "400"},
        {"signed chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n", "400"},
        {"chunk without line end",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", "400"},
        {"endless head", "GET / HTTP/1.1\r\nX: " + QByteArray(300 * 1024, 'a'), "431"},
    };
    // Each case needs its own connection, since the server closes it after refusing.
    for (const Case &c : cases) {
        RawClient raw(server);
        raw.write(c.bytes);
        EXPECT_TRUE(raw.waitForClose()) << c.name;
        EXPECT_TRUE(raw.received.startsWith("HTTP/1.1 " + c.status + ' '))
            << c.name << ": " << raw.received.constData();
    }
    // Refused input is not recorded as a request, so these cases need no scripted replies.
    EXPECT_EQ(server.requestCount(), 0);

    {
        // The client goes away at the end of this block with 3 of the 10 announced bytes sent.
        // Waiting for the write first makes sure the server is left with a half-read request.
        RawClient halfway(server);
        halfway.write("POST /v1/x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
        ASSERT_TRUE(processEventsUntil([&] { return halfway.socket.bytesToWrite() == 0; }));
    }
    server.reply("GET", "/v1/health", ScriptedReply::json(200, R"({"ok":true})"));
    EXPECT_EQ(send("GET", "/v1/health").body, R"({"ok":true})");
}

TEST_F(FakeControlPlaneTest, HandlerThatThrowsAnswersServerError)
{
    server.setHandler([](const RecordedRequest &) -> std::optional<ScriptedReply> {
        // Qt does not support exceptions passing through its event loop, so the server has to
        // catch this one and turn it into an answer.
        throw std::runtime_error("broken fixture");
    });
    EXPECT_EQ(send("GET", "/x").status, 500);
}

TEST_F(FakeControlPlaneTest, GivenPortThatIsTakenLeavesTheServerNotListening)
{
    EXPECT_TRUE(server.isListening());
    // The fixture's server still holds the port here. The constructor reports the failure through
    // isListening() and does not throw.
    FakeControlPlane second(server.port());
    EXPECT_FALSE(second.isListening());
}

TEST_F(FakeControlPlaneTest, WaitForRequestsGivesUpAfterTheTimeout)
{
    EXPECT_FALSE(server.waitForRequests(1, 10));
    // Nothing is scripted for the request below, which would otherwise fail the test when the
    // server is destroyed.
    server.answerUnscripted();
    // The reply is not collected. The manager owns it and deletes it at the end of the test.
    start("GET", "/nothing");
    EXPECT_TRUE(server.waitForRequests(1));
}

} // namespace
} // namespace orvo::test
