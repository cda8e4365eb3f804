/*
 * Tests the client for a teammate's files against a fake HTTPS server: listing, download, upload,
 * deletion and folder archives. Arguments are checked first, and a refused call sends nothing;
 * after an exchange the reply is checked against the request, so a listing or result for another
 * path or scope fails. Failures surface as ControlPlaneException with fixed sentences, which the
 * tests compare whole. Folder archives stream into a temporary file beside the destination, which
 * is replaced once the archive is found complete. The tests for this look for leftovers and for an
 * untouched earlier file after a failure.
 */
#include "services/files/http_computer_file_service.h"

#include "core/cancellation.h"
#include "core/clock.h"
#include "core/json.h"
#include "models/control_plane_settings.h"
#include "platform/streamed_file.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "support/file_api_fixture.h"
#include "support/gateway_fixture.h"
#include "support/json_mutations.h"
#include "support/office_zip_writer.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::FakeControlPlane;
using test::ScriptedReply;

const QString kInvalidPath = QStringLiteral("This file path is invalid.");
// Used when the listing around the entries is wrong; a wrong field inside an entry object gives
// the next sentence instead.
const QString kInvalidListing = QStringLiteral("The Orvo server returned an invalid file listing.");
const QString kInvalidEntry = QStringLiteral("The Orvo server returned an invalid file entry.");
const QString kCancelled = QStringLiteral("The folder download was cancelled.");
// For a folder archive that ends early, is no archive, or loses its client while streaming. A
// plain download cut short gives kClosed.
const QString kInterrupted = QStringLiteral("The download was interrupted. Try again.");
const QString kSaveFailed = QStringLiteral("Could not save the zip to that location.");
const QString kTooLarge =
    QStringLiteral("This folder is larger than 500 MB. Download smaller folders or single files.");
const QString kClosed = QStringLiteral("Could not complete the Orvo server request.");

// The name is what follows the last slash: for a/b.txt the slash is at 1, so the name starts at 2
// and is b.txt. Without a slash lastIndexOf gives -1, and the name is the whole path.
RemoteFileEntry fileEntry(const QString &path, std::int64_t size = 3)
{
    return RemoteFileEntry{path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), path,
                           QStringLiteral("file"), size, std::nullopt};
}

RemoteFileEntry folderEntry(const QString &path)
{
    return RemoteFileEntry{path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), path,
                           QStringLiteral("directory"), 0, std::nullopt};
}

// Lists hidden and system entries as well, so that a stray temporary file cannot escape the check.
// Folders are not included.
QStringList leftovers(const QTemporaryDir &dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden);
}

class FileServiceTest : public ::testing::Test {
protected:
    ControlPlaneSettings settings() const
    {
        return ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    }

    // Builds a new client for each call. The blanks around the token are there on purpose: the
    // service has to trim them before using it.
    std::unique_ptr<HttpComputerFileService> service(FileServiceOptions options = {}) const
    {
        return std::make_unique<HttpComputerFileService>(QStringLiteral("  token-1  "), settings(),
                                                         std::move(options));
    }

    // The scripted reply keeps serving this method and path until clearReplies() is called, so a
    // test that changes its answer clears the old one first.
    void answer(const QByteArray &method, const QByteArray &path, const QByteArray &body,
                int status = 200)
    {
        server.reply(method, path, ScriptedReply::json(status, body));
    }

    FakeControlPlane server;
};

// ---- construction and the wire

TEST_F(FileServiceTest, ConstructionChecksBaseThenCaThenToken)
{
    const QString ca = QString::fromUtf8(server.caPem());
    struct Case {
        QString url;
        QString pem;
        QString token;
        QString sentence;
    };
    const QString badUrl = QStringLiteral("Enter a valid HTTPS Orvo server URL.");
    // The rows that expect a URL error mostly carry a valid CA and token, so nothing else can be
    // the cause. The row with a good URL, a junk CA and no token shows that the CA comes before
    // the token. A certificate with proper markers but unreadable content has a sentence of its
    // own, and a token of blanks counts as missing.
    const Case cases[] = {
        {QStringLiteral("http://h"), ca, QStringLiteral("t"), badUrl},
        {QStringLiteral("https://u:p@h"), ca, QStringLiteral("t"), badUrl},
        {QStringLiteral("https://h/?q=1"), ca, QStringLiteral("t"), badUrl},
        {QStringLiteral("https://h/#f"), ca, QStringLiteral("t"), badUrl},
        // The base is checked before the CA and the token.
        {QStringLiteral("http://h"), QStringLiteral("junk"), QString(), badUrl},
        {QStringLiteral("https://h"), QStringLiteral("junk"), QString(),
         QStringLiteral("The trusted CA must be a PEM-encoded certificate.")},
        {QStringLiteral("https://h"),
         QStringLiteral("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----"),
         QStringLiteral("t"), QStringLiteral("Orvo could not read the trusted CA certificate.")},
        {QStringLiteral("https://h"), ca, QStringLiteral(" \t "),
         QStringLiteral("Sign in to Orvo before browsing files.")},
    };
    for (const Case &c : cases) {
        // The constructor itself throws, so the check wraps a call and does not await a task.
        const auto failure = test::controlPlaneFailure([&] {
            HttpComputerFileService(c.token, ControlPlaneSettings{c.url, c.pem});
        });
        ASSERT_TRUE(failure) << c.url.toStdString();
        EXPECT_EQ(failure->message(), c.sentence) << c.url.toStdString();
    }
}

TEST_F(FileServiceTest, BasePathPortTokenAndHandEncodedQuery)
{
    // The reply has to repeat the requested path exactly, or the service would refuse it as a
    // listing of something else.
    answer("GET", "/base/v1/computers/ada/files",
           R"({"scope":"shared","path":"a+b&c#d%e/é","entries":[],"next_cursor":null})");
    // The base ends in a slash and the API path starts with one; the request must still have a
    // single slash between them.
    HttpComputerFileService files(QStringLiteral(" token-1 "),
                                  ControlPlaneSettings{server.baseUrl() + QStringLiteral("/base/"),
                                                       QString::fromUtf8(server.caPem())});
    const FileListing listing =
        test::await(files.list(QStringLiteral("ada"), FileScope::shared,
                               QString::fromUtf8("a+b&c#d%e/é"), QStringLiteral("c 1")));
    EXPECT_EQ(listing.path, QString::fromUtf8("a+b&c#d%e/é"));
    EXPECT_EQ(listing.nextCursor, std::nullopt);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    const test::RecordedRequest &request = requests.first();
    EXPECT_EQ(request.path, "/base/v1/computers/ada/files");
    // A plus must travel as %2B because a bare plus means a blank in a query, as in the cursor "c
    // 1", sent as c+1. The slash becomes %2F, and é becomes its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(request.query, "scope=shared&path=a%2Bb%26c%23d%25e%2F%C3%A9&cursor=c+1");
    EXPECT_EQ(test::queryValue(request.query, "path"), QString::fromUtf8("a+b&c#d%e/é"));
    EXPECT_EQ(request.header("authorization"), "Bearer token-1");
    EXPECT_EQ(request.header("accept"), "application/json");
    // Asking for identity rules out compression, so the bytes counted on the wire are the bytes of
    // the content.
    EXPECT_EQ(request.header("accept-encoding"), "identity");
}

TEST_F(FileServiceTest, EmptyPathAndCursorAreNotSent)
{
    answer("GET", "/v1/computers/ada/files",
           R"({"scope":"workspace","path":"","entries":[],"next_cursor":"n2"})");
    const FileListing listing = test::await(
        service()->list(QStringLiteral("ada"), FileScope::workspace, QString(), QString()));
    EXPECT_EQ(listing.nextCursor, QStringLiteral("n2"));
    // An absent path or cursor leaves out the whole parameter instead of sending it without a
    // value.
    EXPECT_EQ(server.requests().first().query, "scope=workspace");
}

// ---- local checks

TEST(FilePathRule, Table)
{
    // The limit is 32 segments, so these two paths lie just on either side of it.
    const QString segment32 = QStringList(32, QStringLiteral("a")).join(QLatin1Char('/'));
    const QString segment33 = QStringList(33, QStringLiteral("a")).join(QLatin1Char('/'));
    struct Case {
        QString path;
        bool allowEmpty;
        bool valid;
    };
    // 1,024 characters are still allowed and 1,025 are not. A segment of one or two dots is
    // refused, but three dots are an ordinary name. Leading, trailing and doubled slashes fail, as
    // do a backslash and a NUL character. A text-direction character passes, so code that displays
    // names cannot rely on this rule to remove it. The missing path is valid just where allowEmpty
    // is set.
    const Case cases[] = {
        {QString(1024, QLatin1Char('x')), false, true},
        {QString(1025, QLatin1Char('x')), false, false},
        {segment32, false, true},
        {segment33, false, false},
        {QStringLiteral("a//b"), false, false},
        {QStringLiteral("./x"), false, false},
        {QStringLiteral("a/.."), false, false},
        {QStringLiteral("/a"), false, false},
        {QStringLiteral("a/"), false, false},
        {QStringLiteral("a\\b"), false, false},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false, false},
        {QString(), false, false},
        {QString(), true, true},
        {QStringLiteral("..."), false, true},
        {QString::fromUtf8("docs/\u202Ereport.pdf"), false, true},
    };
    for (const Case &c : cases) {
        const auto failure =
            test::controlPlaneFailure([&] { validateRelativePath(c.path, c.allowEmpty); });
        if (c.valid)
            EXPECT_FALSE(failure) << c.path.toStdString();
        else
            EXPECT_TRUE(failure && failure->message() == kInvalidPath) << c.path.toStdString();
    }
}

// Each call breaks one local rule. The request count at the end proves that the refusals came
// before anything was sent.
TEST_F(FileServiceTest, LocalRefusalsSendNothing)
{
    auto files = service();
    const QString ada = QStringLiteral("ada");
    expectFixedFailure(failureOf(files->list(QStringLiteral("-bad"), FileScope::workspace, {})),
                       QStringLiteral("This teammate ID is invalid."));
    expectFixedFailure(failureOf(files->list(ada, FileScope::workspace, QStringLiteral("/a"))),
                       kInvalidPath);
    expectFixedFailure(failureOf(files->download(ada, FileScope::workspace, fileEntry({}))),
                       kInvalidPath);
    // 10 MB means 10 × 1,024 × 1,024 = 10,485,760 bytes, so the size in the entry is one byte too
    // many. The listing's size is enough for a refusal before the request.
    expectFixedFailure(
        failureOf(files->download(ada, FileScope::workspace, fileEntry("big", 10'485'761))),
        QStringLiteral("Files must be 10 MB or smaller to download."));
    expectFixedFailure(failureOf(files->download(ada, FileScope::workspace, folderEntry("d"))),
                       QStringLiteral("Choose a file to download."));
    // Here the length of the bytes themselves is checked, again one over the limit, and the
    // sentence differs from the one for downloads.
    expectFixedFailure(failureOf(files->upload(ada, FileScope::workspace, QStringLiteral("x"),
                                               QByteArray(10'485'761, 'a'), false)),
                       QStringLiteral("Files must be 10 MB or smaller."));
    expectFixedFailure(failureOf(files->upload(ada, FileScope::workspace, QString(), "a", false)),
                       kInvalidPath);
    expectFixedFailure(failureOf(files->deleteFile(ada, FileScope::workspace, folderEntry("d"))),
                       QStringLiteral("Choose a regular file to delete."));
    QTemporaryDir dir;
    // No cancellation signal and no progress callback are given; both are optional.
    expectFixedFailure(failureOf(files->downloadFolderZip(ada, FileScope::workspace, fileEntry("f"),
                                                          dir.filePath("f.zip"), nullptr, nullptr)),
                       QStringLiteral("Choose a folder to download."));
    EXPECT_EQ(server.requestCount(), 0);
}

// ---- listings

TEST_F(FileServiceTest, ListingKeepsEntriesAndSortsFoldersFirst)
{
    // The entries arrive out of order and with odd but acceptable fields: a time that is no date,
    // a time that is a number, and a name that differs from the end of its path.
    answer("GET", "/v1/computers/ada/files", R"({"scope":"workspace","path":"docs","entries":[
        {"name":"aaa.txt","path":"docs/aaa.txt","type":"file","size":10,
         "modified_at":"2026-03-02T10:15:00Z"},
        {"name":"zzz","path":"docs/zzz","type":"directory","size":0},
        {"name":"Beta.md","path":"docs/Beta.md","type":"file","size":0,"modified_at":"soon"},
        {"name":"renamed","path":"docs/other-name","type":"file","size":5,"modified_at":7}
    ],"next_cursor":null})");
    const FileListing listing = test::await(
        service()->list(QStringLiteral("ada"), FileScope::workspace, QStringLiteral("docs")));
    QStringList names;
    for (const RemoteFileEntry &entry : listing.entries)
        names << entry.name;
    // The folder comes first although its name sorts last. The files follow without regard to
    // case; by character code Beta.md would stand before aaa.txt.
    EXPECT_EQ(names, QStringList({"zzz", "aaa.txt", "Beta.md", "renamed"}));
    EXPECT_TRUE(listing.entries[0].isDirectory());
    EXPECT_EQ(listing.entries[1].size, 10);
    // 1,772,446,500,000 ms after the epoch is 2026-03-02T10:15:00Z, the time in the reply.
    EXPECT_EQ(listing.entries[1].modifiedAt, Instant::fromMillis(1'772'446'500'000LL, true));
    // A time that cannot be read is dropped, and the entry itself stays.
    EXPECT_EQ(listing.entries[2].modifiedAt, std::nullopt);
    EXPECT_EQ(listing.entries[3].path, QStringLiteral("docs/other-name"));
    EXPECT_EQ(listing.scope, FileScope::workspace);
    EXPECT_EQ(listing.nextCursor, std::nullopt);
    EXPECT_EQ(server.requests().first().query, "scope=workspace&path=docs");
}

TEST_F(FileServiceTest, InvalidListingsAndEntries)
{
    // The default head matches the request made below, so a case spoils either the head or the
    // entries and the other half stays valid.
    const auto listing = [](const char *entries,
                            const char *head = R"("scope":"workspace","path":"d")") {
        return QByteArray("{") + head + R"(,"entries":)" + entries + "}";
    };
    const QByteArray goodEntry = R"({"name":"a","path":"d/a","type":"file","size":1})";
    struct Case {
        QByteArray body;
        QString sentence;
    };
    // An entry has to lie directly in the requested folder: e/a is elsewhere and d/x/a is too
    // deep. d//a already breaks the path rule and so gets that rule's sentence. A size of 5.0 is
    // refused although it is whole, since the field must be a JSON integer. The good entry
    // followed by a broken one shows that a single bad entry fails the whole listing.
    const Case cases[] = {
        {listing("[]", R"("scope":"shared","path":"d")"), kInvalidListing},
        {listing("[]", R"("scope":"workspace","path":"e")"), kInvalidListing},
        {listing("[]", R"("scope":"workspace","path":"d/")"), kInvalidListing},
        {listing("[]", R"("scope":"workspace")"), kInvalidListing},
        {listing("{}"), kInvalidListing},
        {listing("[]", R"("scope":"workspace","path":"d","next_cursor":5)"), kInvalidListing},
        {listing("[1]"), kInvalidListing},
        {listing(R"([{"name":"","path":"d/a","type":"file","size":1}])"), kInvalidEntry},
        {listing(R"([{"name":"a/b","path":"d/a","type":"file","size":1}])"), kInvalidEntry},
        {listing(R"([{"name":"a\\b","path":"d/a","type":"file","size":1}])"), kInvalidEntry},
        {listing(R"([{"name":"a","path":"d/a","type":"link","size":1}])"), kInvalidEntry},
        {listing(R"([{"name":"a","path":"d/a","type":"file","size":5.0}])"), kInvalidEntry},
        {listing(R"([{"name":"a","path":"d/a","type":"file","size":-1}])"), kInvalidEntry},
        {listing(R"([{"name":"a","path":"d/a","type":"file"}])"), kInvalidEntry},
        {listing(R"([{"name":"a","path":"e/a","type":"file","size":1}])"), kInvalidEntry},
        {listing(R"([{"name":"a","path":"d/x/a","type":"file","size":1}])"), kInvalidEntry},
        {listing(R"([{"name":"a","path":"d//a","type":"file","size":1}])"), kInvalidPath},
        {listing((QByteArray("[") + goodEntry + R"(,{"name":"b"}])").constData()), kInvalidEntry},
        {"not json", QString::fromUtf8(control_plane::kInvalidJsonSentence)},
        {"[]", QString::fromUtf8(control_plane::kInvalidJsonSentence)},
    };
    auto files = service();
    for (const Case &c : cases) {
        // Removes the reply of the previous case, so the one scripted next is the one served.
        server.clearReplies();
        answer("GET", "/v1/computers/ada/files", c.body);
        const auto failure = failureOf(
            files->list(QStringLiteral("ada"), FileScope::workspace, QStringLiteral("d")));
        EXPECT_EQ(failure->message(), c.sentence) << c.body.toStdString();
    }
}

// Damaged listings end in one of the listing's sentences, never in a crash or a success that
// breaks the entry rules.
TEST_F(FileServiceTest, MutatedListingsEndInTheirSentences)
{
    const QByteArray valid = R"({"scope":"workspace","path":"d","entries":[
        {"name":"a","path":"d/a","type":"file","size":1,"modified_at":"2026-03-02T10:15:00Z"},
        {"name":"b","path":"d/b","type":"directory","size":0}],"next_cursor":"c"})";
    // The complete set of outcomes allowed for a damaged body; any other sentence fails the test.
    const QStringList sentences = {kInvalidListing, kInvalidEntry, kInvalidPath,
                                   QString::fromUtf8(control_plane::kInvalidJsonSentence)};
    test::JsonMutator mutator(64);
    auto files = service();
    for (int i = 0; i < 60; ++i) {
        const QByteArray body = mutator.mutate(valid);
        server.clearReplies();
        answer("GET", "/v1/computers/ada/files", body);
        try {
            const FileListing listing = test::await(
                files->list(QStringLiteral("ada"), FileScope::workspace, QStringLiteral("d")));
            // A mutation may leave the listing acceptable. What comes back must then still keep
            // the entry rules, so success is checked too.
            for (const RemoteFileEntry &entry : listing.entries) {
                EXPECT_FALSE(entry.name.isEmpty()) << body.toStdString();
                EXPECT_TRUE(entry.path.startsWith(QStringLiteral("d/"))) << body.toStdString();
                EXPECT_GE(entry.size, 0) << body.toStdString();
            }
        } catch (const ControlPlaneException &error) {
            EXPECT_TRUE(sentences.contains(error.message()))
                << error.message().toStdString() << " for " << body.toStdString();
        }
    }
}

// ---- failures of the exchange

TEST_F(FileServiceTest, RefusalsAndExchangeFailures)
{
    auto files = service();
    // Starts a new request on each call, against whatever the server is scripted to answer at that
    // time.
    const auto listAda = [&] {
        return files->list(QStringLiteral("ada"), FileScope::workspace, QString());
    };
    answer("GET", "/v1/computers/ada/files",
           R"({"error":{"code":"storage_full","message":"Storage is full."}})", 507);
    auto failure = failureOf(listAda());
    // For the code storage_full the server's own sentence is passed on.
    EXPECT_EQ(failure->message(), QStringLiteral("Storage is full."));
    EXPECT_EQ(failure->code(), QStringLiteral("storage_full"));

    server.clearReplies();
    answer("GET", "/v1/computers/ada/files", R"({"error":{"code":"no_computer","message":"No."}})",
           409);
    failure = failureOf(listAda());
    // For a code without that privilege the service uses its own sentence for the status, but
    // still keeps status and code for the caller.
    EXPECT_EQ(failure->message(), test::fallback(409));
    EXPECT_EQ(failure->statusCode(), 409);
    EXPECT_EQ(failure->code(), QStringLiteral("no_computer"));

    server.clearReplies();
    server.reply("GET", "/v1/computers/ada/files",
                 ScriptedReply::redirect(302, server.baseUrl().toUtf8() + "/elsewhere"));
    failure = failureOf(listAda());
    EXPECT_EQ(failure->statusCode(), 302);
    // Two refusals and one redirect make three requests. A fourth would mean that the redirect had
    // been followed, taking the token to another address.
    EXPECT_EQ(server.requestCount(), 3);

    files->close();
    // Closing a second time must do no harm.
    files->close();
    expectFixedFailure(failureOf(listAda()), kClosed);
    EXPECT_EQ(server.requestCount(), 3);
}

TEST_F(FileServiceTest, UnreachableAndUntrustedServers)
{
    // Listening on a port chosen by the system and closing it again yields a port number on which
    // nothing is expected to answer.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    HttpComputerFileService unreachable(
        QStringLiteral("t"), ControlPlaneSettings{QStringLiteral("https://127.0.0.1:%1").arg(port),
                                                  QString::fromUtf8(server.caPem())});
    expectFixedFailure(
        failureOf(unreachable.list(QStringLiteral("ada"), FileScope::workspace, QString())),
        QStringLiteral("Could not reach the Orvo server. Check the URL and connection."));

    // The server is running and its certificate is in order, but the client is given a CA that did
    // not sign it. The failure has to name the certificate, not the connection.
    HttpComputerFileService untrusting(
        QStringLiteral("t"),
        ControlPlaneSettings{server.baseUrl(),
                             QString::fromUtf8(test::TestCertificates::shared().otherCaPem)});
    expectFixedFailure(
        failureOf(untrusting.list(QStringLiteral("ada"), FileScope::workspace, QString())),
        QStringLiteral("Could not verify the Orvo server certificate. Check the trusted CA."));
}

// ---- bytes

TEST_F(FileServiceTest, DownloadsUpToTenMegabytesOnTheWire)
{
    // Exactly 10,485,760 bytes, the largest body that is accepted.
    server.reply("GET", "/v1/computers/ada/files/download",
                 ScriptedReply{200,
                               {{"Content-Type", "application/octet-stream"}},
                               QByteArray(10'485'760, 'b')});
    auto files = service();
    const DownloadedFile file = test::await(files->download(
        QStringLiteral("ada"), FileScope::shared, fileEntry("r/a b.pdf", 10'485'760)));
    EXPECT_EQ(file.bytes.size(), 10'485'760);
    const test::RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.query, "scope=shared&path=r%2Fa+b.pdf");
    EXPECT_EQ(request.header("accept"), "application/octet-stream");

    // The stated size is what the listing said; the body counts.
    server.clearReplies();
    // One byte over the limit while the entry claims a size of 1. The local check lets the call
    // through, so the count of received bytes has to stop it.
    server.reply("GET", "/v1/computers/ada/files/download",
                 ScriptedReply{200, {}, QByteArray(10'485'761, 'b')});
    expectFixedFailure(
        failureOf(files->download(QStringLiteral("ada"), FileScope::shared, fileEntry("a", 1))),
        QString::fromUtf8("The server response exceeds Orvo’s 10 MB limit."));
}

TEST_F(FileServiceTest, ADownloadKeepsEveryByteAndFailsWithTheSentencesOfAnyRequest)
{
    QByteArray bytes(10'485'760, Qt::Uninitialized);
    // i * 31 alone would repeat every 256 bytes; adding i / 4093 shifts the pattern along the way,
    // which helps a lost, doubled or swapped block to show.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 31 + i / 4093) & 0xFF);
    ScriptedReply chunked;
    // Pieces of 1 byte, 65,535 bytes and the rest. The first two end at 65,536, where the third
    // begins, so together they give the body without a gap.
    chunked.chunks = {bytes.left(1), bytes.mid(1, 65'535), bytes.mid(65'536)};
    server.reply("GET", "/v1/computers/ada/files/download", chunked);
    auto files = service();
    const auto downloadA = [&] {
        return files->download(QStringLiteral("ada"), FileScope::workspace,
                               fileEntry("a.pdf", bytes.size()));
    };
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of ten megabytes.
    EXPECT_TRUE(test::await(downloadA()).bytes == bytes);

    ScriptedReply cut{200, {}, bytes};
    // The connection breaks after 100,000 bytes of a much longer body, so the received part must
    // not be returned as the file.
    cut.cutAfterBytes = 100'000;
    struct Case {
        ScriptedReply reply;
        QString sentence;
        int status;
        std::optional<QString> code;
    };
    // A status of 0 stands for no status at all, which is what the cut transfer has, since its
    // failure is not an answer from the server.
    const Case cases[] = {
        {ScriptedReply::json(507, R"({"error":{"code":"storage_full","message":"Storage is full."}})"),
         QStringLiteral("Storage is full."), 507, QStringLiteral("storage_full")},
        {ScriptedReply::json(404, R"({"error":{"code":"not_found","message":"No."}})"),
         test::fallback(404), 404, QStringLiteral("not_found")},
        {cut, kClosed, 0, std::nullopt},
    };
    for (const Case &c : cases) {
        server.clearReplies();
        server.reply("GET", "/v1/computers/ada/files/download", c.reply);
        const auto failure = failureOf(downloadA());
        ASSERT_TRUE(failure) << c.sentence.toStdString();
        EXPECT_EQ(failure->message(), c.sentence);
        EXPECT_EQ(failure->statusCode().value_or(0), c.status) << c.sentence.toStdString();
        EXPECT_EQ(failure->code(), c.code) << c.sentence.toStdString();
    }

    // Closing the client ends a download in flight, and later ones send nothing.
    server.clearReplies();
    server.reply("GET", "/v1/computers/ada/files/download", ScriptedReply{.neverAnswer = true});
    // clearReplies() does not reset the request count, so later checks compare with the count at
    // this point.
    const int sent = server.requestCount();
    QCoro::Task<DownloadedFile> waiting = downloadA();
    // The request must have reached the server before the client is closed; otherwise this would
    // test a call that was never in flight.
    ASSERT_TRUE(server.waitForRequests(sent + 1));
    files->close();
    expectFixedFailure(failureOf(std::move(waiting)), kClosed);
    expectFixedFailure(failureOf(downloadA()), kClosed);
    // Just the waiting download was sent; the one started after close() failed locally.
    EXPECT_EQ(server.requestCount(), sent + 1);

    HttpComputerFileService untrusting(
        QStringLiteral("t"),
        ControlPlaneSettings{server.baseUrl(),
                             QString::fromUtf8(test::TestCertificates::shared().otherCaPem)});
    expectFixedFailure(
        failureOf(untrusting.download(QStringLiteral("ada"), FileScope::workspace,
                                      fileEntry("a.pdf"))),
        QStringLiteral("Could not verify the Orvo server certificate. Check the trusted CA."));
}

TEST_F(FileServiceTest, UploadSendsTheBodyAndChecksTheResult)
{
    // The largest file, checked on the wire without parsing fourteen megabytes of JSON again.
    const QByteArray bytes(10'485'760, 'u');
    // The path and size repeat those of the upload, which the service verifies. The unknown key
    // "extra" must not disturb it.
    answer("POST", "/v1/computers/ada/files/upload",
           R"({"file":{"path":"in/new.bin","size":10485760},"extra":1})");
    auto files = service();
    test::await(files->upload(QStringLiteral("ada"), FileScope::workspace,
                              QStringLiteral("in/new.bin"), bytes, true));
    const test::RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/computers/ada/files/upload");
    EXPECT_EQ(request.query, "");
    EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
    // The body is compared as text, so field order and spacing count. Base64 turns each started
    // group of 3 bytes into 4 characters: 10,485,760 bytes give 3,495,254 groups and 13,981,016
    // characters.
    EXPECT_EQ(request.body, R"({"scope":"workspace","path":"in/new.bin","content_base64":")" +
                                bytes.toBase64() + R"(","overwrite":true})");

    // A small one through the file API fixture, which stores what it decoded.
    server.clearReplies();
    // The fixture answers through a handler on the server, not through scripted replies, so it has
    // to be removed before scripting again.
    test::FileApiFixture api(server);
    test::await(files->upload(QStringLiteral("ada"), FileScope::shared, QStringLiteral("a.txt"),
                              "hello", false));
    EXPECT_EQ(api.fileBytes("ada", "shared", "a.txt"), QByteArray("hello"));

    const QString invalid = QStringLiteral("The Orvo server returned an invalid upload result.");
    // In turn: another path, a size of 2 for the one byte sent, a file that is no object, and no
    // file at all. An upload counts as done when the reply confirms the same path and size.
    for (const QByteArray &reply : {QByteArray(R"({"file":{"path":"other","size":1}})"),
                                    QByteArray(R"({"file":{"path":"x","size":2}})"),
                                    QByteArray(R"({"file":"x"})"), QByteArray(R"({"ok":true})")}) {
        // Takes out the fixture's handler so that the scripted reply is used.
        server.setHandler({});
        server.clearReplies();
        answer("POST", "/v1/computers/ada/files/upload", reply);
        expectFixedFailure(failureOf(files->upload(QStringLiteral("ada"), FileScope::workspace,
                                                   QStringLiteral("x"), "a", false)),
                           invalid);
    }
}

TEST_F(FileServiceTest, DeleteChecksTheResult)
{
    test::FileApiFixture api(server);
    api.addFile("ada", "shared", "a/b.txt", "bytes");
    auto files = service();
    test::await(files->deleteFile(QStringLiteral("ada"), FileScope::shared, fileEntry("a/b.txt")));
    EXPECT_FALSE(api.hasFile("ada", "shared", "a/b.txt"));
    EXPECT_EQ(server.requests().first().method, "DELETE");
    EXPECT_EQ(server.requests().first().query, "scope=shared&path=a%2Fb.txt");

    const QString invalid =
        QStringLiteral("The Orvo server returned an invalid file deletion result.");
    // "deleted" must be the boolean true, so the number 1 is refused. Scope and path must be those
    // of the request, or the reply confirms the deletion of some other file.
    for (const QByteArray &reply :
         {QByteArray(R"({"deleted":1,"scope":"shared","path":"x"})"),
          QByteArray(R"({"deleted":true,"scope":"workspace","path":"x"})"),
          QByteArray(R"({"deleted":true,"scope":"shared","path":"y"})")}) {
        server.setHandler({});
        server.clearReplies();
        answer("DELETE", "/v1/computers/ada/files", reply);
        expectFixedFailure(
            failureOf(files->deleteFile(QStringLiteral("ada"), FileScope::shared, fileEntry("x"))),
            invalid);
    }
}

// ---- folder archives

class FolderZipTest : public FileServiceTest {
protected:
    // The fixed random bytes name the temporary file "<destination>.0a0b0c0d.part".
    FileServiceOptions options()
    {
        // Copies the limits as they are now, so a test has to change them before it calls
        // options(). The streamed files are shared instead, and their log and faults carry over
        // from one service to the next.
        FileServiceOptions options;
        options.streamedFiles = streamed;
        options.randomBytes = [](int) { return QByteArray("\x0a\x0b\x0c\x0d", 4); };
        options.limits = limits;
        return options;
    }
    QString destination() const { return dir.filePath(QStringLiteral("out.zip")); }
    // The temporary file lies in the same folder as the destination, so the closing rename stays
    // within one file system.
    QString temporary() const { return destination() + QStringLiteral(".0a0b0c0d.part"); }

    // Requests the folder docs and records each progress report in the fixture, which therefore
    // has to outlive the task.
    QCoro::Task<> fetch(HttpComputerFileService &files,
                        std::shared_ptr<CancellationSignal> cancel = {})
    {
        return files.downloadFolderZip(
            QStringLiteral("ada"), FileScope::workspace, folderEntry("docs"), destination(),
            std::move(cancel), [this](std::int64_t received, std::optional<std::int64_t> total) {
                progress.append({received, total});
            });
    }

    // Runs one failing download over an existing file. Afterwards that file must be unchanged and
    // alone in the folder, which shows that the temporary file was removed as well. Each call
    // writes the earlier file again, so it can be used in a loop.
    void expectFailureLeavesDestination(const QString &sentence, FileServiceOptions opts)
    {
        test::writeFile(destination(), "previous");
        auto files = service(std::move(opts));
        const auto failure = failureOf(fetch(*files));
        EXPECT_EQ(failure->message(), sentence);
        EXPECT_EQ(test::readFile(destination()), QByteArray("previous"));
        EXPECT_EQ(leftovers(dir), QStringList({"out.zip"}));
    }

    QTemporaryDir dir;
    std::shared_ptr<FaultInjectingStreamedFiles> streamed =
        std::make_shared<FaultInjectingStreamedFiles>();
    FileServiceLimits limits;
    // Pairs of bytes received and the total; the total is optional because a server may state no
    // length.
    QList<std::pair<std::int64_t, std::optional<std::int64_t>>> progress;
};

TEST_F(FolderZipTest, WritesARealArchiveThroughATemporaryFile)
{
    test::FileApiFixture api(server);
    api.addFile("ada", "workspace", "docs/a.txt", "alpha");
    api.addFile("ada", "workspace", "docs/sub/b.txt", "beta");
    // An existing destination is replaced by a successful download, not refused.
    test::writeFile(destination(), "previous");
    auto files = service(options());
    test::await(fetch(*files));
    const QByteArray zip = test::readFile(destination());
    // PK followed by 3 and 4 is the signature of a local file header, with which an archive that
    // has entries usually starts.
    EXPECT_TRUE(zip.startsWith("PK\x03\x04"));
    EXPECT_EQ(leftovers(dir), QStringList({"out.zip"}));
    ASSERT_FALSE(progress.isEmpty());
    using Progress = std::pair<std::int64_t, std::optional<std::int64_t>>;
    // The first report comes with 0 bytes received and already has the total, taken from the
    // length the server stated.
    EXPECT_EQ(progress.first(), Progress(0, std::int64_t(zip.size())));
    EXPECT_EQ(progress.last().first, zip.size());
    EXPECT_EQ(streamed->log().first(), QStringLiteral("create out.zip.0a0b0c0d.part"));
    // The close is the last step on the streamed file, so nothing is written to it once it is
    // moved to its destination.
    EXPECT_EQ(streamed->log().last(), QStringLiteral("close out.zip.0a0b0c0d.part"));
    const test::RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.query, "scope=workspace&path=docs");
    EXPECT_EQ(request.header("accept"), "application/zip");
    EXPECT_EQ(request.header("accept-encoding"), "identity");
    EXPECT_EQ(HttpComputerFileService::folderZipName(folderEntry("docs")),
              QStringLiteral("docs.zip"));
}

TEST_F(FolderZipTest, StreamsALargeBodyWithBoundedRunsBetweenFlushes)
{
    // Set before options() is called below, which copies the limits.
    limits.flushBytes = 256 * 1024;
    server.reply("GET", "/v1/computers/ada/files/download", ScriptedReply::streamedZip(24 << 20));
    auto files = service(options());
    test::await(fetch(*files));
    EXPECT_EQ(QFileInfo(destination()).size(), 24 << 20);
    // One read can overshoot the flush threshold, so the bound is 262,144 plus one read buffer. It
    // keeps the amount of unwritten data independent of the archive's size.
    EXPECT_LT(streamed->longestUnflushedRun(),
              limits.flushBytes + http::HttpTransport::kStreamReadBufferBytes);
    // How much one read brings depends on the machine's load, up to the read buffer (1 MiB):
    // 24 MiB in runs of under 1.25 MiB takes at least 19 flushes.
    EXPECT_GE(streamed->log().count(QStringLiteral("flush out.zip.0a0b0c0d.part")), 19);
}

TEST_F(FolderZipTest, StatedLengthAtTheCapIsTakenAndOneMoreRefusedBeforeAnyFile)
{
    limits.folderZipBytes = 4096;
    // Served once, so the second download gets the reply scripted after it.
    server.replyOnce("GET", "/v1/computers/ada/files/download", ScriptedReply::streamedZip(4096));
    auto files = service(options());
    test::await(fetch(*files));
    EXPECT_EQ(QFileInfo(destination()).size(), 4096);

    // Removed so that the check for an empty folder below covers the destination too.
    QFile::remove(destination());
    server.replyOnce("GET", "/v1/computers/ada/files/download", ScriptedReply::streamedZip(4097));
    auto failure = failureOf(fetch(*files));
    EXPECT_EQ(failure->message(), kTooLarge);
    // The service makes this failure itself, with the same status and code a server would use for
    // a folder that is too large, so callers need to handle just one form.
    EXPECT_EQ(failure->statusCode(), 413);
    EXPECT_EQ(failure->code(), QStringLiteral("folder_too_large"));
    // The single creation belongs to the first download. The second was refused on its stated
    // length, before a file was made.
    EXPECT_EQ(streamed->log().count(QStringLiteral("create out.zip.0a0b0c0d.part")), 1);
    EXPECT_TRUE(leftovers(dir).isEmpty());
}

TEST_F(FolderZipTest, TheRealCapRefusesAStatedLengthBeforeAnyFile)
{
    ScriptedReply reply = ScriptedReply::streamedZip(1024);
    // One byte more than 600 × 1,048,576 = 629,145,600, with the limits left at their defaults.
    reply.statedLength = 629'145'601;
    // No body is sent at all, so the refusal can rest on the stated length alone.
    reply.stopAfterBodyBytes = 0;
    server.reply("GET", "/v1/computers/ada/files/download", reply);
    expectFailureLeavesDestination(kTooLarge, options());
    EXPECT_TRUE(streamed->log().isEmpty());
}

TEST_F(FolderZipTest, AStreamedCountPastTheCapFails)
{
    // The body is three times this size. The download has already created its temporary file when
    // the count passes the cap, and the helper checks that it is gone.
    limits.folderZipBytes = 200'000;
    ScriptedReply reply = ScriptedReply::streamedZip(600'000);
    reply.statedLength = -1; // no length: only the count can stop it
    server.reply("GET", "/v1/computers/ada/files/download", reply);
    expectFailureLeavesDestination(kTooLarge, options());
}

// Cut or lying transfers: each ends as interrupted, with nothing left beside the destination.
TEST_F(FolderZipTest, CutAndLyingTransfersAreInterrupted)
{
    struct Case {
        const char *name;
        std::optional<qint64> stated;
        qint64 stopAfter;
    };
    const qint64 size = 300'000;
    // A body that stops short on an open connection ends by the time between chunks.
    limits.folderChunkMillis = 1500;
    // For the stated length, nullopt means the true one and -1 means none; a stop of -1 sends the
    // whole body. When the server states 100 bytes too few, the client gets 299,900 of 300,000
    // bytes, and the end record of the archive is missing. When it states too many, the last 100
    // never arrive.
    const Case cases[] = {
        {"cut at the start", std::nullopt, 0},
        {"cut after one byte", std::nullopt, 1},
        {"cut mid-body", std::nullopt, size / 2},
        {"cut before the end record", std::nullopt, size - 10},
        {"states more than it sends", size + 100, -1},
        {"states less than it sends", size - 100, -1},
        {"no length, cut mid-body", -1, size / 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearReplies();
        // Ends connections that the previous case left open with an unfinished body, so they
        // cannot affect this one.
        server.closeConnections();
        ScriptedReply reply = ScriptedReply::streamedZip(size);
        reply.statedLength = c.stated;
        reply.stopAfterBodyBytes = c.stopAfter;
        server.reply("GET", "/v1/computers/ada/files/download", reply);
        expectFailureLeavesDestination(kInterrupted, options());
    }
}

TEST_F(FolderZipTest, ANonArchiveBodyIsInterrupted)
{
    // The body arrives in full and without an error on the wire, so the check for a complete
    // archive is what has to refuse it.
    server.reply("GET", "/v1/computers/ada/files/download",
                 ScriptedReply{200, {}, QByteArray(4000, 'x')});
    expectFailureLeavesDestination(kInterrupted, options());
}

TEST_F(FolderZipTest, CancellingWhileWaitingOrStreaming)
{
    // While waiting for the response.
    server.replyOnce("GET", "/v1/computers/ada/files/download", ScriptedReply{.neverAnswer = true});
    auto files = service(options());
    auto cancel = std::make_shared<CancellationSignal>();
    QCoro::Task<> waiting = fetch(*files, cancel);
    // Makes sure that the request is out and the task is waiting for an answer when the
    // cancellation comes.
    ASSERT_TRUE(server.waitForRequests(1));
    cancel->cancel();
    EXPECT_EQ(failureOf(std::move(waiting))->message(), kCancelled);
    EXPECT_TRUE(leftovers(dir).isEmpty());

    // While the body streams: after the first progress past zero.
    server.closeConnections();
    // 64 MiB is large enough that the body is still arriving when the first progress past zero
    // triggers the cancellation.
    ScriptedReply slow = ScriptedReply::streamedZip(64 << 20);
    server.replyOnce("GET", "/v1/computers/ada/files/download", slow);
    auto streaming = std::make_shared<CancellationSignal>();
    progress.clear();
    // Called directly instead of through fetch(), because the progress callback itself has to
    // cancel.
    QCoro::Task<> task = files->downloadFolderZip(
        QStringLiteral("ada"), FileScope::workspace, folderEntry("docs"), destination(), streaming,
        [streaming](std::int64_t received, std::optional<std::int64_t>) {
            // The first report may be the one with 0 bytes, before any of the body; waiting for
            // more puts the cancellation inside the stream.
            if (received > 0)
                streaming->cancel();
        });
    EXPECT_EQ(failureOf(std::move(task))->message(), kCancelled);
    EXPECT_TRUE(leftovers(dir).isEmpty());
}

TEST_F(FolderZipTest, AFileAtTheTemporaryNameIsLeftAlone)
{
    server.reply("GET", "/v1/computers/ada/files/download", ScriptedReply::streamedZip(2000));
    // Another file already has the temporary name. Creating must fail instead of overwriting it,
    // and the cleanup after the failure must not delete a file that this download did not make.
    test::writeFile(temporary(), "someone else's");
    auto files = service(options());
    EXPECT_EQ(failureOf(fetch(*files))->message(), kSaveFailed);
    EXPECT_EQ(test::readFile(temporary()), QByteArray("someone else's"));
    EXPECT_FALSE(QFileInfo::exists(destination()));
}

TEST_F(FolderZipTest, DiskFailuresAreSaveFailures)
{
    server.reply("GET", "/v1/computers/ada/files/download", ScriptedReply::streamedZip(100'000));
    for (const StreamedFileStep step :
         {StreamedFileStep::create, StreamedFileStep::append, StreamedFileStep::close}) {
        SCOPED_TRACE(int(step));
        // The first time this step is reached it fails. The reply stays scripted, so each round
        // makes a full new attempt.
        streamed->failAt(step, 1);
        expectFailureLeavesDestination(kSaveFailed, options());
    }
    // The final rename goes through the general file system, not the streamed files, so it needs a
    // separate fault. By then the archive is complete, and the temporary file must still be
    // removed.
    auto fileSystem = std::make_shared<FaultInjectingFileSystem>();
    fileSystem->failAt(FileOperation::rename, 1);
    FileServiceOptions withRename = options();
    withRename.fileSystem = fileSystem;
    expectFailureLeavesDestination(kSaveFailed, withRename);
}

TEST_F(FolderZipTest, RefusalsUseTheServersSentenceOnlyForTheirCodes)
{
    struct Case {
        int status;
        QByteArray body;
        QString sentence;
        std::optional<QString> code;
    };
    // folder_too_large, busy and storage_full may bring the server's sentence, trimmed: "  Busy
    // now.  " becomes "Busy now.". The code "other" keeps its code but gets the service's own
    // sentence for 413, and a body that is not JSON leaves just the status to go by.
    const Case cases[] = {
        {413, R"({"error":{"code":"folder_too_large","message":"Too big, sorry."}})",
         QStringLiteral("Too big, sorry."), QStringLiteral("folder_too_large")},
        {429, R"({"error":{"code":"busy","message":"  Busy now.  "}})", QStringLiteral("Busy now."),
         QStringLiteral("busy")},
        {429, R"({"error":{"code":"busy","message":""}})", test::fallback(429),
         QStringLiteral("busy")},
        {413, R"({"error":{"code":"other","message":"Nope."}})", test::fallback(413),
         QStringLiteral("other")},
        {507, R"({"error":{"code":"storage_full","message":"Full."}})", QStringLiteral("Full."),
         QStringLiteral("storage_full")},
        {500, "oops", test::fallback(500), std::nullopt},
    };
    auto files = service(options());
    for (const Case &c : cases) {
        server.clearReplies();
        answer("GET", "/v1/computers/ada/files/download", c.body, c.status);
        const auto failure = failureOf(fetch(*files));
        EXPECT_EQ(failure->message(), c.sentence) << c.body.toStdString();
        EXPECT_EQ(failure->statusCode(), c.status);
        EXPECT_EQ(failure->code(), c.code);
    }
    // A refusal is recognised before a temporary file is created.
    EXPECT_TRUE(streamed->log().isEmpty());
}

TEST_F(FolderZipTest, AnErrorBodyIsReadOnlyToItsLimit)
{
    // Whole, the body is a valid refusal; cut at 65,536 bytes it ends inside its long detail.
    const QByteArray body = R"({"error":{"code":"busy","message":"Busy."},"detail":")" +
                            QByteArray(200'000, 'd') + R"("})";
    server.reply("GET", "/v1/computers/ada/files/download", ScriptedReply{429, {}, body});
    auto files = service(options());
    const auto failure = failureOf(fetch(*files));
    // The cut body no longer parses, so its sentence is lost and the one for the status takes its
    // place. With the whole body read, the message would be "Busy.".
    EXPECT_EQ(failure->message(), test::fallback(429));
    EXPECT_EQ(failure->statusCode(), 429);
}

TEST_F(FolderZipTest, NoHeadersInTimeIsTooSlow)
{
    // Declared before the service, which holds a pointer to it, so that it is destroyed later.
    ManualClock clock;
    server.reply("GET", "/v1/computers/ada/files/download", ScriptedReply{.neverAnswer = true});
    FileServiceOptions opts = options();
    opts.clock = &clock;
    auto files = service(opts);
    QCoro::Task<> task = fetch(*files);
    // The clock may move once the request is out; advancing it earlier could pass before the wait
    // has begun.
    ASSERT_TRUE(server.waitForRequests(1));
    // The limit is 600,000 ms, ten minutes: after 599,000 ms the task still waits, and the further
    // 1,000 ms end it.
    clock.advance(599'000);
    // Gives a timeout that fired too early the chance to finish the task before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(task.isReady());
    clock.advance(1'000);
    expectFixedFailure(
        failureOf(std::move(task)),
        QStringLiteral("The Orvo server took too long to prepare the zip. Try again."));
    EXPECT_TRUE(leftovers(dir).isEmpty());
}

TEST_F(FolderZipTest, ClosingTheClientMidStreamInterrupts)
{
    server.reply("GET", "/v1/computers/ada/files/download", ScriptedReply::streamedZip(64 << 20));
    test::writeFile(destination(), "previous");
    auto files = service(options());
    // The callback needs the service while the unique_ptr stays here, so it takes a plain pointer.
    // The service outlives the task, which is awaited below.
    HttpComputerFileService *raw = files.get();
    QCoro::Task<> task = files->downloadFolderZip(
        QStringLiteral("ada"), FileScope::workspace, folderEntry("docs"), destination(), nullptr,
        [raw](std::int64_t received, std::optional<std::int64_t>) {
            // Closes the client from within its own progress report, while the download is
            // running. The result must be the interrupted sentence, not the one for cancelling.
            if (received > 0)
                raw->close();
        });
    EXPECT_EQ(failureOf(std::move(task))->message(), kInterrupted);
    EXPECT_EQ(test::readFile(destination()), QByteArray("previous"));
    EXPECT_EQ(leftovers(dir), QStringList({"out.zip"}));
}

// ---- completeness test

QByteArray endRecord(quint16 entries, quint32 size, quint32 offset, quint16 comment = 0)
{
    // Builds the end-of-central-directory record of a ZIP file: this signature of 4 bytes and 18
    // bytes of fields, 22 in all. The values are taken as given, so a test can make a record that
    // contradicts the bytes around it.
    QByteArray out("PK\x05\x06", 4);
    // ZIP stores numbers with the low byte first: 0x1234 is written as 34 12.
    const auto le16 = [&](quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto le32 = [&](quint32 v) {
        // The low half goes first as well, so 0x12345678 becomes 78 56 34 12.
        le16(quint16(v & 0xFFFF));
        le16(quint16(v >> 16));
    };
    // The two disk numbers, zero for an archive in one piece.
    le16(0);
    le16(0);
    // The count is written twice, for this disk and for the whole archive.
    le16(entries);
    le16(entries);
    le32(size);
    le32(offset);
    // Just the length of the comment; the caller has to append the comment's bytes.
    le16(comment);
    return out;
}

TEST(IsCompleteZip, Table)
{
    const std::vector<std::pair<QByteArray, QByteArray>> entries{{"a.txt", "alpha"}};
    const QByteArray real = test::writeZip(entries);
    // The sizes add up, 46 bytes of directory and then the record, but the directory does not
    // begin with its signature.
    QByteArray fakeDirectory = QByteArray(46, 'x') + endRecord(1, 46, 0);
    // Has the signature but is 4 + 40 = 44 bytes long, less than the 46 bytes that a directory
    // header takes before its name.
    QByteArray shortDirectory = QByteArray("PK\x01\x02", 4) + QByteArray(40, 'x');
    shortDirectory += endRecord(1, 44, 0);
    // 4 + 42 = 46 bytes with the signature, the smallest directory that passes. The rest is
    // filler, so the check does not read the header's fields.
    QByteArray headedDirectory = QByteArray("PK\x01\x02", 4) + QByteArray(42, 'x');
    headedDirectory += endRecord(1, 46, 0);
    struct Case {
        const char *name;
        QByteArray bytes;
        bool complete;
    };
    // The record has to fill exactly the last 22 bytes and state no comment, so one byte less or
    // more breaks a real archive. The directory's offset plus its size must give the place where
    // the record starts: with ten bytes before a record that states 0 and 0, 0 is not 10. A
    // directory size without entries is a contradiction and fails too.
    const Case cases[] = {
        {"empty", QByteArray(), false},
        {"21 bytes", endRecord(0, 0, 0).left(21), false},
        {"lone end record", endRecord(0, 0, 0), true},
        {"lone end record with a comment length", endRecord(0, 0, 0, 3), false},
        {"commented archive", endRecord(0, 0, 0, 3) + "abc", false},
        {"no entries but a directory size", endRecord(0, 46, 0), false},
        {"directory not ending at the record", QByteArray(10, 'x') + endRecord(0, 0, 0), false},
        {"directory under 46 bytes", shortDirectory, false},
        {"directory without its signature", fakeDirectory, false},
        {"directory with its signature", headedDirectory, true},
        {"real archive", real, true},
        {"real archive cut by one", real.chopped(1), false},
        {"real archive with a byte more", real + "x", false},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        test::writeFile(path, c.bytes);
        EXPECT_EQ(test::await(HttpComputerFileService::isCompleteZip(path)), c.complete) << c.name;
    }
    // A file that cannot be opened counts as incomplete; it does not raise an error.
    EXPECT_FALSE(test::await(HttpComputerFileService::isCompleteZip(dir.filePath("missing"))));
}

} // namespace
} // namespace orvo
