/*
 * Runs each PDF document on a worker thread of its own and hands its results to the engine as
 * queued calls. The constructor starts run(), which opens the document, sends page 1's image and
 * then the page sizes, and after that loops over jobs. The engine's request methods only write
 * into Shared under its mutex and wake the worker, which takes one job at a time and posts the
 * result through deliver(). Shared is owned jointly with the worker, so it outlives an engine
 * destroyed in mid-job. PdfEngineWorkers keeps the thread objects until their threads have ended.
 */
#include "ui/widgets/viewer/pdf/pdf_engine.h"

#include "platform/thread_priority.h"
#include "ui/widgets/viewer/pdf/pdf_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>

namespace orvo {

// Finds the first word, then walks the others from its end. Query "foo bar" in "foo foo  bar"
// fails at 0, since "foo" follows, then matches at 4 and gives (4, 8): the length counts both
// spaces of the text. A query of white space alone finds nothing.
QVector<std::pair<int, int>> findPdfTextMatches(QStringView text, const QString &query)
{
    QVector<std::pair<int, int>> found;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList words = query.split(space, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return found;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype start = text.indexOf(words.front(), from, Qt::CaseInsensitive);
        if (start < 0)
            break;
        qsizetype end = start + words.front().size();
        bool whole = true;
        for (qsizetype w = 1; w < words.size() && whole; ++w) {
            qsizetype gap = end;
            while (gap < text.size() && text[gap].isSpace())
                ++gap;
            const QString &word = words[w];
            // At least one space is required between words, so "foo bar" does not match "foobar".
            // The size check comes before mid(), which would otherwise return a shortened piece at
            // the text's end.
            whole = gap > end && gap + word.size() <= text.size() &&
                    text.mid(gap, word.size()).compare(word, Qt::CaseInsensitive) == 0;
            end = gap + word.size();
        }
        if (whole) {
            found.push_back({int(start), int(end - start)});
            // Continuing at the match's end keeps matches from overlapping: "aa" in "aaaa" gives 0
            // and 2, not 1.
            from = end;
        } else {
            // One character on, not past the words tried, because a real match may begin inside
            // the failed one.
            from = start + 1;
        }
    }
    return found;
}

// State shared by one engine and its worker. Once the worker has started, every field is read and
// written with `mutex` held.
struct PdfEngine::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    // Where results go; the engine clears it as it goes, so a result made after that is dropped.
    PdfEngine *engine = nullptr;
    // Indexed by PdfEngine::Client; the worker takes from the front, so the order of a list is its
    // priority.
    QVector<std::pair<int, QSize>> wanted[2];
    bool outlineWanted = false;
    quint64 searchGeneration = 0;
    QString query;
    // 1-based. Past the page count the search has nothing left to do until search() sets it back
    // to 1.
    int searchNextPage = 1;
    // (generation, page), served first come first; an entry of an older generation is discarded
    // when its turn comes.
    std::deque<std::pair<quint64, int>> rectsWanted;
};

namespace {

// Batches of matches go out at least this often, so that the count grows while a long
// document is read.
constexpr qint64 kPdfSearchBatchMs = 50;

// One request copied out of Shared, so that the document works with the mutex released and the UI
// thread never waits for a render to make its next request.
struct PdfEngineJob {
    enum Kind { none, render, rects, outline, searchPage } kind = none;
    int client = 0;
    int page = 0;
    QSize size;
    quint64 generation = 0;
    QString query;
    bool lastPage = false;
};

// The engines' workers, which outlive their engines: a closed view returns at once and its
// worker ends its page on its own. An ended worker's thread object is freed on a later turn of the
// UI thread (or when the next worker starts); at the application's end every worker is stopped and
// waited for, while Qt and the PDF module (never unloaded) are still whole.
class PdfEngineWorkers {
public:
    static PdfEngineWorkers &instance()
    {
        static PdfEngineWorkers workers;
        return workers;
    }

    ~PdfEngineWorkers() { stopAll(); }

    // `requestStop` makes `body` return soon; it may be called after the body ended.
    template <typename Body> void start(std::function<void()> requestStop, Body body)
    {
        // Held until the thread has started: stopAll() can then never take a worker that is not
        // running yet, whose wait() would return at once.
        const std::lock_guard lock(m_mutex);
        reapEnded();
        QThread *thread = QThread::create(std::move(body));
        thread->setObjectName(QStringLiteral("PDF engine"));
        if (QCoreApplication *application = QCoreApplication::instance()) {
            // Queued to the application object, so the QThread is deleted from that object's
            // thread and not from the ending one.
            QObject::connect(
                thread, &QThread::finished, application,
                [] { PdfEngineWorkers::instance().reap(); }, Qt::QueuedConnection);
            if (!m_stopsAtApplicationEnd) {
                m_stopsAtApplicationEnd = true;
                // The flag keeps this to one registration per application, however many documents
                // are opened.
                qAddPostRoutine([] { PdfEngineWorkers::instance().stopAll(); });
            }
        }
        m_running.push_back({std::move(requestStop), std::unique_ptr<QThread>(thread)});
        thread->start();
    }

    void reap()
    {
        const std::lock_guard lock(m_mutex);
        reapEnded();
    }

    int running()
    {
        const std::lock_guard lock(m_mutex);
        return int(std::count_if(m_running.begin(), m_running.end(), [](const Worker &worker) {
            return !worker.thread->isFinished();
        }));
    }

    // Also run by the destructor, which covers workers started without an application object.
    void stopAll()
    {
        // The list is taken out under the lock and waited for outside it, so reap() and running()
        // are not blocked meanwhile.
        std::list<Worker> running;
        {
            const std::lock_guard lock(m_mutex);
            running.swap(m_running);
            // Qt calls a post routine once, so an application created later has to register again.
            m_stopsAtApplicationEnd = false;
        }
        // All are asked before the first is waited for, so they wind down side by side: three
        // workers with 200 ms left each take about 200 ms, not 600.
        for (Worker &worker : running)
            worker.requestStop();
        for (Worker &worker : running)
            worker.thread->wait();
    }

private:
    // Dropping an entry deletes its QThread, which Qt allows only after the thread has ended; both
    // places that drop entries wait first.
    struct Worker {
        std::function<void()> requestStop;
        std::unique_ptr<QThread> thread;
    };

    // The caller holds m_mutex. It is not recursive, so this must not lock it again.
    void reapEnded()
    {
        m_running.remove_if([](Worker &worker) {
            if (!worker.thread->isFinished())
                return false;
            worker.thread->wait(); // past its last instruction already
            return true;
        });
    }

    std::mutex m_mutex;
    std::list<Worker> m_running;
    bool m_stopsAtApplicationEnd = false;
};

} // namespace

int runningPdfEngineWorkers()
{
    return PdfEngineWorkers::instance().running();
}

PdfEngine::PdfEngine(const QByteArray &bytes, double firstPageDpr, QObject *parent,
                     const QString &moduleDirectory)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    m_shared->engine = this;
    // Neither closure captures `this`. Each holds its own reference to Shared, which is why the
    // stop request still works after the engine or the body is gone.
    PdfEngineWorkers::instance().start(
        [shared = m_shared] {
            {
                const std::lock_guard lock(shared->mutex);
                shared->stop = true;
            }
            shared->wake.notify_all();
        },
        [shared = m_shared, bytes, firstPageDpr,
         directory = moduleDirectory.isEmpty() ? defaultPdfModuleDirectory() : moduleDirectory] {
            run(shared, bytes, firstPageDpr, directory);
        });
}

PdfEngine::~PdfEngine()
{
    {
        // deliver() posts under this same mutex, so a post under way finishes before the engine
        // goes on being destroyed, and later ones find a null engine.
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->engine = nullptr;
    }
    m_shared->wake.notify_all();
}

// Under the lock, so that the engine cannot go between the check and the post; once posted, the
// call dies with the engine (Qt drops a gone receiver's events).
template <typename Deliver> void PdfEngine::deliver(Shared &shared, Deliver delivery)
{
    const std::lock_guard lock(shared.mutex);
    if (PdfEngine *engine = shared.engine)
        QMetaObject::invokeMethod(
            engine, [engine, delivery = std::move(delivery)]() mutable { delivery(*engine); },
            Qt::QueuedConnection);
}

// The worker's whole life: open, first image, sizes, then jobs until `stop`. Requests made before
// the file is open wait in Shared; if opening fails they are never served.
void PdfEngine::run(const std::shared_ptr<Shared> &shared, const QByteArray &bytes,
                    double firstPageDpr, const QString &moduleDirectory)
{
    // Opening and rendering a large document takes whole slices of the cores the UI thread
    // shares; the UI thread's turns come first.
    lowerThisThreadsPriority();
    QString failure;
    // A local, so the document is made, used and destroyed on this thread, and goes before the
    // closure's copy of the bytes that it shares.
    const std::unique_ptr<PdfEngineDocument> document =
        makePdfEngineDocument(moduleDirectory, failure);
    const bool ok = document && document->open(bytes);
    if (ok) {
        const QSizeF first = document->pageSize(1) * (kPdfPointToPixel * firstPageDpr);
        // At least one pixel each way, so that a very narrow page still has a size that can be
        // rendered.
        const QSize size(std::max(1, int(std::lround(first.width()))),
                         std::max(1, int(std::lround(first.height()))));
        const QImage image = document->render(1, size);
        deliver(*shared, [width = size.width(), image](PdfEngine &engine) {
            emit engine.pageRendered(pagesClient, 1, width, image);
        });
    }
    QVector<QSizeF> sizes = ok ? document->pageSizes() : QVector<QSizeF>();
    const int pageCount = int(sizes.size());
    // Posted after page 1's image, and Qt keeps the order of events for one receiver, so
    // pageRendered for page 1 arrives before opened(). It is posted on failure too, with no sizes.
    deliver(*shared, [sizes = std::move(sizes), failure](PdfEngine &engine) mutable {
        engine.finishOpen(std::move(sizes), failure);
    });
    if (!ok)
        return;
    // Matches found but not yet sent, with the search they belong to. Only this thread touches
    // them, so they need no lock.
    quint64 batchGeneration = 0;
    QVector<PdfTextMatch> batch;
    QElapsedTimer since;
    for (;;) {
        PdfEngineJob job;
        {
            std::unique_lock lock(shared->mutex);
            // The order of the branches is the priority, looked at afresh for each job: a page
            // wanted while search page 7 is read is rendered before page 8.
            for (;;) {
                if (shared->stop)
                    return;
                if (!shared->wanted[pagesClient].isEmpty()) {
                    const auto [page, size] = shared->wanted[pagesClient].takeFirst();
                    job = {PdfEngineJob::render, pagesClient, page, size, 0, {}, false};
                } else if (!shared->rectsWanted.empty()) {
                    const auto [generation, page] = shared->rectsWanted.front();
                    shared->rectsWanted.pop_front();
                    // Boxes are computed from the current query, so a request from an older search
                    // would get the wrong ones. `continue` looks again from the top, `stop`
                    // included.
                    if (generation != shared->searchGeneration)
                        continue;
                    job = {PdfEngineJob::rects, 0, page, {}, generation, shared->query, false};
                } else if (shared->outlineWanted) {
                    shared->outlineWanted = false;
                    job.kind = PdfEngineJob::outline;
                } else if (!shared->wanted[thumbnailsClient].isEmpty()) {
                    const auto [page, size] = shared->wanted[thumbnailsClient].takeFirst();
                    job = {PdfEngineJob::render, thumbnailsClient, page, size, 0, {}, false};
                } else if (!shared->query.isEmpty() && shared->searchNextPage <= pageCount) {
                    const int page = shared->searchNextPage++;
                    job = {PdfEngineJob::searchPage,
                           0,
                           page,
                           {},
                           shared->searchGeneration,
                           shared->query,
                           page == pageCount};
                }
                if (job.kind != PdfEngineJob::none)
                    break;
                // Releases the mutex while asleep. The loop checks everything again afterwards, so
                // a wake-up without work does no harm.
                shared->wake.wait(lock);
            }
        }
        switch (job.kind) {
        case PdfEngineJob::render: {
            // A page out of range or an empty size is dropped without a signal.
            if (job.page < 1 || job.page > pageCount || job.size.isEmpty())
                break;
            const QImage image = document->render(job.page, job.size);
            deliver(*shared, [client = job.client, page = job.page, width = job.size.width(),
                              image](PdfEngine &engine) {
                emit engine.pageRendered(client, page, width, image);
            });
            break;
        }
        case PdfEngineJob::rects: {
            if (job.page < 1 || job.page > pageCount)
                break;
            QVector<QVector<QRectF>> rects = document->matchRects(job.page, job.query);
            deliver(*shared, [generation = job.generation, page = job.page,
                              rects = std::move(rects)](PdfEngine &engine) {
                emit engine.matchRectsFound(generation, page, rects);
            });
            break;
        }
        case PdfEngineJob::outline: {
            std::vector<PdfOutlineEntry> rows = document->outline();
            deliver(*shared, [rows = std::move(rows)](PdfEngine &engine) {
                emit engine.outlineLoaded(rows);
            });
            break;
        }
        case PdfEngineJob::searchPage: {
            // The first page of a new search throws away what the old one had found but not sent,
            // and starts the batch clock.
            if (job.generation != batchGeneration) {
                batchGeneration = job.generation;
                batch.clear();
                since.start();
            }
            const QString text = document->pageText(job.page);
            // A match's place is estimated from its share of the text: one starting at character
            // 500 of 2000 gets 0.25.
            const double length = std::max<qsizetype>(1, text.size());
            for (const auto &[start, size] : findPdfTextMatches(text, job.query))
                batch.push_back({job.page, start, size, start / length, {}});
            // The last page always sends, even an empty batch, because `done` is what tells the
            // receiver that the search has ended.
            if (job.lastPage || since.elapsed() >= kPdfSearchBatchMs) {
                deliver(*shared, [generation = job.generation, found = std::move(batch),
                                  done = job.lastPage](PdfEngine &engine) {
                    emit engine.matchesFound(generation, found, done);
                });
                batch = {};
                since.restart();
            }
            break;
        }
        case PdfEngineJob::none:
            break;
        }
    }
}

void PdfEngine::finishOpen(QVector<QSizeF> sizes, QString failure)
{
    // Everything is stored before the signal, so slots on opened() can already read sizes and
    // failure.
    m_pageSizes = std::move(sizes);
    m_failure = std::move(failure);
    m_openFinished = true;
    emit opened();
}

// Replaces only what is still waiting; a page already taken by the worker is finished and
// delivered.
void PdfEngine::setWanted(int client, const QVector<std::pair<int, QSize>> &pages)
{
    // The client is used as an array index below.
    if (client != pagesClient && client != thumbnailsClient)
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->wanted[client] = pages;
    }
    m_shared->wake.notify_all();
}

void PdfEngine::requestOutline()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->outlineWanted = true;
    }
    m_shared->wake.notify_all();
}

// Each search needs a new generation: under a repeated number, unsent matches of the old query
// would go out with the new ones. A page being read at this moment still reports under the old
// number, by which receivers can tell it apart.
void PdfEngine::search(quint64 generation, const QString &query)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->searchGeneration = generation;
        m_shared->query = query;
        m_shared->searchNextPage = 1;
        m_shared->rectsWanted.clear();
    }
    m_shared->wake.notify_all();
}

void PdfEngine::requestMatchRects(quint64 generation, int page)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->rectsWanted.push_back({generation, page});
    }
    m_shared->wake.notify_all();
}

} // namespace orvo
