/*
 * Runs the Markdown parser as a worker job and carries its result back to the awaiting side as a
 * plain reply value. In the worker, markdownParseReply turns a document or an exception into a
 * MarkdownParseReply; on the awaiting side, markdownOutcome turns that reply back into a returned
 * document or a thrown exception. Both functions work over the same set of kinds, so a new kind
 * needs handling in each.
 */
#include "services/viewer/text/markdown_parse_job.h"

#include "services/viewer/package/parse_stop.h"
#include "services/viewer/text/code_document.h"

namespace orvo {

namespace {

MarkdownNotRendered markdownNotRendered(const QString &sentence)
{
    return MarkdownNotRendered(sentence);
}

QCoro::Task<MarkdownDocumentHandle> markdownOutcome(QCoro::Task<MarkdownParseReply> inner)
{
    MarkdownParseReply reply;
    try {
        reply = co_await inner;
    } catch (const ViewerParseCancelled &) {
        // Awaiting code sees the Markdown exception type for a cancelled job; other exceptions
        // from the job pass through unchanged.
        throw MarkdownParseCancelled();
    }
    switch (reply.kind) {
    case MarkdownParseReply::Kind::document:
        co_return reply.document;
    case MarkdownParseReply::Kind::rejected:
        throw CodeDocumentRejected(reply.text);
    case MarkdownParseReply::Kind::notRendered:
        throw MarkdownNotRendered(reply.text);
    case MarkdownParseReply::Kind::failed:
        // A failed reply carries no text, so it leaves the switch for the general message below.
        break;
    }
    throw MarkdownNotRendered(MarkdownNotRendered::tooComplexMessage());
}

} // namespace

MarkdownParseReply markdownParseReply(const QByteArray &bytes)
{
    MarkdownParseReply reply;
    try {
        reply.document = std::make_shared<const MarkdownDocument>(parseMarkdownBytes(bytes));
        reply.kind = MarkdownParseReply::Kind::document;
    } catch (const ViewerParseStopped &) {
        // Rethrown ahead of the catch-all below, which would otherwise turn a stop into a failed
        // reply.
        throw;
    } catch (const CodeDocumentRejected &rejected) {
        reply.kind = MarkdownParseReply::Kind::rejected;
        reply.text = rejected.message();
    } catch (const MarkdownNotRendered &notRendered) {
        reply.kind = MarkdownParseReply::Kind::notRendered;
        reply.text = notRendered.message();
    } catch (...) {
        // A parser failure, out of memory included: the view shows the source.
        reply.kind = MarkdownParseReply::Kind::failed;
    }
    return reply;
}

// The job is held by shared pointer, so copies of this object refer to one job and cancel() on one
// affects them all.
MarkdownParseJob::MarkdownParseJob(ViewerParseJob<MarkdownParseReply> job)
    : m_job(std::make_shared<ViewerParseJob<MarkdownParseReply>>(std::move(job)))
{}

QCoro::Task<MarkdownDocumentHandle> MarkdownParseJob::future() const
{
    return markdownOutcome(m_job->future());
}

void MarkdownParseJob::cancel()
{
    m_job->cancel();
}

MarkdownParseJob startMarkdownParseJob(QByteArray bytes, Clock &clock)
{
    return startMarkdownParseJobWith(markdownParseReply, std::move(bytes), clock);
}

MarkdownParseJob
startMarkdownParseJobWith(std::function<MarkdownParseReply(const QByteArray &)> body,
                          QByteArray bytes, Clock &clock)
{
    // A time-out, a worker that ends without a reply and a worker that cannot start all show the
    // source with the "too complex" note.
    return MarkdownParseJob(startViewerParseJob<MarkdownParseReply>(
        std::move(body), std::move(bytes), QStringLiteral("markdown-parse"),
        MarkdownNotRendered::tooComplexMessage(), markdownNotRendered,
        MarkdownNotRendered::tooComplexMessage(), clock, kMarkdownParseTimeoutMillis));
}

} // namespace orvo
