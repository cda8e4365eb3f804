#pragma once

#include "core/clock.h"
#include "services/viewer/package/viewer_parse_job.h"
#include "services/viewer/text/markdown_document.h"

#include <QCoro/QCoroTask>

#include <QByteArray>

#include <functional>
#include <memory>

// Parses a Markdown file off the UI thread in a worker named "markdown-parse", under an
// 8-second limit. The view starts one job per file and cancels it when it goes away.
//
//   m_job = std::make_unique<MarkdownParseJob>(startMarkdownParseJob(bytes));
//   const MarkdownDocumentHandle document = co_await m_job->future();
//
// The result is a document, or CodeDocumentRejected (the file is not previewed),
// MarkdownNotRendered (the view shows the source with the sentence) or MarkdownParseCancelled.
namespace orvo {

using MarkdownDocumentHandle = std::shared_ptr<const MarkdownDocument>;

inline constexpr std::int64_t kMarkdownParseTimeoutMillis = 8'000;

// The worker's reply, handed over whole: the document, or what went wrong.
struct MarkdownParseReply {
    enum class Kind { document, rejected, notRendered, failed };
    Kind kind = Kind::failed;
    MarkdownDocumentHandle document;
    QString text;
};

class MarkdownParseJob {
public:
    explicit MarkdownParseJob(ViewerParseJob<MarkdownParseReply> job);

    QCoro::Task<MarkdownDocumentHandle> future() const;
    // Stops an unfinished job and fails it with MarkdownParseCancelled; no effect once settled.
    void cancel();
    bool isComplete() const { return m_job->isComplete(); }

private:
    std::shared_ptr<ViewerParseJob<MarkdownParseReply>> m_job;
};

MarkdownParseJob startMarkdownParseJob(QByteArray bytes, Clock &clock = Clock::system());

// The same job over another worker body; tests give one that throws, stalls or dies.
MarkdownParseJob
startMarkdownParseJobWith(std::function<MarkdownParseReply(const QByteArray &)> body,
                          QByteArray bytes, Clock &clock);

// The worker's body: parseMarkdownBytes with every failure turned into a reply.
MarkdownParseReply markdownParseReply(const QByteArray &bytes);

} // namespace orvo
