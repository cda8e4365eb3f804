/*
 * Carries out the mail calls for a bot: builds the path, sends the request and turns the reply
 * into records or bytes. Three callables share the work: `m_request` for parsed JSON, `m_pages`
 * for raw reply text and `m_download` for attachments. Listing threads and opening one take the
 * raw bytes and hand them to `readReplyOffThread` with a reader function, so parsing a long page
 * doesn't hold up the calling thread.
 */
#include "services/control_plane/mail/bot_mail_api.h"

#include "core/json.h"
#include "core/patterns.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/lenient_readers.h"
#include "services/control_plane/gateway/thread_read.h"
#include "services/control_plane/gateway/worker_reply.h"

namespace orvo {
namespace {

QString mailPath(const QString &botId)
{
    return QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
           QStringLiteral("/mail");
}

void checkThread(const QString &threadId)
{
    if (!isUuid(threadId))
        throw ControlPlaneException(QStringLiteral("This conversation is invalid."));
}

// A plain function, so its address can be handed to `readReplyOffThread`. It uses just the reply
// and no member of `BotMailApi`, and must stay that way because it runs off the calling thread.
QList<MailThreadSummary> mailThreadsOfReply(const Json &reply)
{
    QList<MailThreadSummary> threads;
    for (const Json &entry : lenient::objectEntries(json::member(reply, "threads")))
        threads.append(MailThreadSummary::fromPayload(entry));
    return threads;
}

} // namespace

BotMailApi::BotMailApi(ControlPlaneRequester request, ControlPlaneTextRequester pages,
                       ControlPlaneDownloader download)
    : m_request(std::move(request)), m_pages(std::move(pages)), m_download(std::move(download))
{}

QCoro::Task<BotMailbox> BotMailApi::mailbox(QString botId)
{
    QCoro::Task<Json> reading =
        m_request(QStringLiteral("GET"),
                  QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
                      QStringLiteral("/mailbox"),
                  std::nullopt, std::nullopt);
    const Json reply = co_await std::move(reading);
    co_return BotMailbox::fromPayload(reply);
}

QCoro::Task<QList<MailThreadSummary>> BotMailApi::mailThreads(QString botId, QString filter)
{
    // Compared by exact text before a path or request is built, so `Sent` is refused.
    if (filter != QLatin1String("all") && filter != QLatin1String("needs_you") &&
        filter != QLatin1String("sent"))
        throw ControlPlaneException(QStringLiteral("This mail filter is invalid."));
    std::optional<form::QueryPairs> query;
    // `all` is expressed by sending no query; `needs_you` and `sent` go out as the `filter` value.
    if (filter != QLatin1String("all"))
        query = form::QueryPairs{{QStringLiteral("filter"), filter}};
    QCoro::Task<QByteArray> listing =
        m_pages(QStringLiteral("GET"), mailPath(botId), std::nullopt, std::move(query));
    QByteArray reply = co_await std::move(listing);
    // The body is moved away here, so `reply` must not be used after this statement.
    QCoro::Task<QList<MailThreadSummary>> reading =
        reply::readReplyOffThread<QList<MailThreadSummary>>(std::move(reply), &mailThreadsOfReply);
    co_return co_await std::move(reading);
}

QCoro::Task<MailThreadPage> BotMailApi::mailThread(QString botId, QString threadId)
{
    // Must come before the path is built, where the id is placed with no further escaping.
    checkThread(threadId);
    QCoro::Task<QByteArray> opening =
        m_pages(QStringLiteral("GET"), mailPath(botId) + QLatin1Char('/') + threadId,
                std::nullopt, std::nullopt);
    QByteArray reply = co_await std::move(opening);
    QCoro::Task<MailThreadPage> reading =
        reply::readReplyOffThread<MailThreadPage>(std::move(reply), &MailThreadPage::fromPayload);
    co_return co_await std::move(reading);
}

QCoro::Task<> BotMailApi::markMailThreadRead(QString botId, QString threadId)
{
    // Unlike opening a thread, this makes no `checkThread` call, so a bad id doesn't raise that
    // message; the helper gets both ids as given.
    QCoro::Task<> marking =
        control_plane::markThreadRead(m_request, std::move(botId), QStringLiteral("/mail/"),
                                      std::move(threadId), QStringLiteral("mail"));
    co_await std::move(marking);
}

QCoro::Task<QByteArray> BotMailApi::downloadMailAttachment(QString botId, QString threadId,
                                                           QString attachmentId)
{
    // One message covers both ids, so a bad thread id is reported as an invalid attachment too.
    if (!isUuid(threadId) || !isUuid(attachmentId))
        throw ControlPlaneException(QStringLiteral("This attachment is invalid."));
    const QString path = mailPath(botId) + QLatin1Char('/') + threadId +
                         QStringLiteral("/attachments/") + attachmentId;
    QCoro::Task<QByteArray> downloading = m_download(path, kMaxAttachmentBytes);
    co_return co_await std::move(downloading);
}

} // namespace orvo
