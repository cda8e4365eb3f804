/*
 * Starts a relay on loopback and checks over raw HTTP what it serves: an appcast feed and one
 * archive, both under a path that begins with a nonce. The relay tests each build a RelayFixture,
 * which writes the archive to a temporary directory and then starts the relay on it. They cover
 * the exact feed bytes, refused requests, an archive whose size no longer matches and a closed
 * relay. The escaping test needs no relay and calls the document functions directly.
 */
#include "services/updates/update_relay.h"

#include "support/raw_http_client.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo::test::update_relay {
namespace {

using client_update::UpdateRelay;

// The request targets below spell this value out, so a change here has to be made in them too.
const QString kNonce = QStringLiteral("AbCdEfGhIjKlMnOpQrStUv");
// 86 characters and two padding signs make 88, the base64 length of a 64-byte Ed25519 signature.
const QString kSignature = QString(86, u'A') + QStringLiteral("==");

// The default notes hold an ampersand, angle brackets and a newline, so the feed test sees each of
// them converted.
std::shared_ptr<const ClientUpdateRelease> release(const QString &notes = QStringLiteral("a & <b>\nc"))
{
    auto made = std::make_shared<ClientUpdateRelease>();
    made->version = QStringLiteral("1.4.0");
    made->build = 7;
    made->publishedAt = *Instant::parseIso8601(u"2024-05-01T09:30:00Z");
    made->notes = notes;
    return made;
}

ClientUpdateArtifact artifact(qint64 size)
{
    ClientUpdateArtifact made;
    made.platform = ClientUpdatePlatform::linux;
    made.filename = QStringLiteral("orvo-1.4.0.zip");
    made.size = size;
    made.edSignature = kSignature;
    return made;
}

// Member order matters: archive is initialised from dir, and relay comes last so that it is
// destroyed before the directory and its file are removed.
struct RelayFixture {
    QTemporaryDir dir;
    QByteArray archiveBytes = QByteArray(100000, 'z');
    QString archive = dir.filePath(QStringLiteral("orvo-1.4.0.zip"));
    std::unique_ptr<UpdateRelay> relay;

    RelayFixture()
    {
        // The declared size is taken from the same bytes that go to disk, so the two agree until a
        // test changes the file.
        writeFile(archive, archiveBytes);
        relay = std::make_unique<UpdateRelay>(
            UpdateRelay::Source{release(), artifact(archiveBytes.size()), archive, kNonce});
    }
    // The from argument is the address the client connects from, which lets a test pose as another
    // peer.
    RawHttpResponse get(const QByteArray &target, const QByteArray &method = "GET",
                        const QString &from = QStringLiteral("127.0.0.1"))
    {
        return rawHttpExchange(relay->port(), rawGet(target, method), from);
    }
};

TEST(UpdateRelay, BindsLoopbackAndNamesTheFeedUnderItsNonce)
{
    RelayFixture f;
    EXPECT_NE(f.relay->port(), 0);
    EXPECT_EQ(f.relay->feedUrl(), QStringLiteral("http://127.0.0.1:%1/AbCdEfGhIjKlMnOpQrStUv/appcast.xml")
                                      .arg(f.relay->port()));
}

TEST(UpdateRelay, WritesTheAppcastByteForByte)
{
    RelayFixture f;
    const RawHttpResponse response = f.get("/AbCdEfGhIjKlMnOpQrStUv/appcast.xml");
    // The notes are escaped twice, first as HTML and then as XML text. The ampersand becomes &amp;
    // and then &amp;amp;, while the newline becomes <br/> and then &lt;br/&gt;. The port is known
    // only at run time, so it is filled in here.
    const QByteArray expected =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<rss version=\"2.0\" xmlns:orvo=\"urn:orvo:update-feed:1\"><channel>"
            "<title>Orvo updates</title><item><title>Orvo 1.4.0</title>"
            "<pubDate>Wed, 01 May 2024 09:30:00 GMT</pubDate><orvo:build>7</orvo:build>"
            "<orvo:version>1.4.0</orvo:version><description>&lt;html&gt;&lt;body&gt;&lt;p&gt;a "
            "&amp;amp; &amp;lt;b&amp;gt;&lt;br/&gt;c&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;"
            "</description><enclosure url=\"http://127.0.0.1:%1/AbCdEfGhIjKlMnOpQrStUv/"
            "orvo-1.4.0.zip\" length=\"100000\" type=\"application/zip\" orvo:ed25519=\"%2\" />"
            "</item></channel></rss>")
            .arg(f.relay->port())
            .arg(kSignature)
            .toUtf8();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, expected);
    EXPECT_EQ(response.header("content-type"), QByteArray("application/rss+xml; charset=utf-8"));
    EXPECT_EQ(response.header("content-length"), QByteArray::number(expected.size()));
}

TEST(UpdateRelay, EscapesQuotesAndWritesNonCharactersAsReplacements)
{
    EXPECT_EQ(client_update::xmlEscape(QStringLiteral("\"'<>&")),
              QStringLiteral("&quot;&apos;&lt;&gt;&amp;"));
    // HTML output uses the numeric form for an apostrophe, where the XML escape above uses &apos;.
    EXPECT_EQ(client_update::htmlEscape(QStringLiteral("it's")), QStringLiteral("it&#39;s"));
    // XML 1.0 does not allow U+FFFE and U+FFFF even when escaped, so each has to come out as
    // U+FFFD for the feed to stay parseable.
    const QString notes = QStringLiteral("x") + QChar(0xFFFE) + QChar(0xFFFF);
    const QByteArray document =
        client_update::appcastDocument(*release(notes), artifact(1), QStringLiteral("u"));
    EXPECT_TRUE(document.contains(QStringLiteral("&lt;p&gt;x\uFFFD\uFFFD&lt;/p&gt;").toUtf8()));
}

TEST(UpdateRelay, ServesTheArchiveWholeAndClosesEveryConnection)
{
    RelayFixture f;
    const RawHttpResponse response = f.get("/AbCdEfGhIjKlMnOpQrStUv/orvo-1.4.0.zip");
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.closedByServer);
    // The feed's enclosure says application/zip, but the download itself is sent as plain bytes.
    EXPECT_EQ(response.header("content-type"), QByteArray("application/octet-stream"));
    EXPECT_EQ(response.header("content-length"), QByteArray("100000"));
    EXPECT_EQ(response.body, f.archiveBytes);
}

TEST(UpdateRelay, RefusesEverythingButTheFeedAndTheOneArchive)
{
    RelayFixture f;
    struct Case {
        const char *name;
        QByteArray target;
        QByteArray method;
        QString from;
        int status;
    };
    const QString local = QStringLiteral("127.0.0.1");
    // Each case departs from a good request in one respect, so the status shows which rule refused
    // it. The wrong nonce differs only in its last letter, and the foreign peer uses a valid path
    // and method, leaving only its address to cause the 403.
    const Case cases[] = {
        {"foreign peer", "/AbCdEfGhIjKlMnOpQrStUv/appcast.xml", "GET", QStringLiteral("127.0.0.2"), 403},
        {"post", "/AbCdEfGhIjKlMnOpQrStUv/appcast.xml", "POST", local, 405},
        {"head", "/AbCdEfGhIjKlMnOpQrStUv/appcast.xml", "HEAD", local, 405},
        {"query", "/AbCdEfGhIjKlMnOpQrStUv/appcast.xml?x=1", "GET", local, 404},
        {"trailing slash", "/AbCdEfGhIjKlMnOpQrStUv/appcast.xml/", "GET", local, 404},
        {"wrong nonce", "/AbCdEfGhIjKlMnOpQrStUw/appcast.xml", "GET", local, 404},
        {"other file", "/AbCdEfGhIjKlMnOpQrStUv/other.zip", "GET", local, 404},
        {"root", "/", "GET", local, 404},
        {"outside", "/AbCdEfGhIjKlMnOpQrStUv/../orvo-1.4.0.zip", "GET", local, 404},
    };
    for (const Case &c : cases) {
        const RawHttpResponse response = f.get(c.target, c.method, c.from);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_TRUE(response.closedByServer) << c.name;
        EXPECT_EQ(response.header("cache-control"), QByteArray("no-store")) << c.name;
        EXPECT_EQ(response.header("x-content-type-options"), QByteArray("nosniff")) << c.name;
        EXPECT_EQ(response.header("content-length"), QByteArray("0")) << c.name;
        EXPECT_TRUE(response.body.isEmpty()) << c.name;
        // header() gives an empty optional for an absent header, so this also proves that Allow is
        // missing from the 403 and 404 answers.
        EXPECT_EQ(response.header("allow"),
                  c.status == 405 ? std::optional(QByteArray("GET")) : std::nullopt)
            << c.name;
    }
}

TEST(UpdateRelay, AnswersServerErrorForAnArchiveThatGrewOnDisk)
{
    RelayFixture f;
    QFile file(f.archive);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("!");
    // Closing flushes the added byte, so the file is 100001 bytes long against the declared 100000
    // before the request is made. The relay was built earlier, so it has to notice the change
    // while serving.
    file.close();
    EXPECT_EQ(f.get("/AbCdEfGhIjKlMnOpQrStUv/orvo-1.4.0.zip").status, 500);
}

TEST(UpdateRelay, RefusesConnectionsOnceClosed)
{
    RelayFixture f;
    // Read before close() so that the request goes to the port that was really listening.
    const quint16 port = f.relay->port();
    f.relay->close();
    const RawHttpResponse response = rawHttpExchange(port, rawGet("/AbCdEfGhIjKlMnOpQrStUv/appcast.xml"));
    // The connection itself must fail; an HTTP error status would mean something still listens.
    EXPECT_FALSE(response.connected);
}

} // namespace
} // namespace orvo::test::update_relay
