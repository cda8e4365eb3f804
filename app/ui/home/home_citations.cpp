// Knowledge citations: a bot's answer links a document of the account's knowledge; opening it
// fetches the document's description and bytes, checks that they are the bytes that were cited,
// and shows them at the cited place. One citation at a time; an open overtaken by a conversation
// switch, a sign-out or a dismissal shows nothing.
#include "ui/home/home_state.h"

#include "services/control_plane/knowledge/knowledge.h"
#include "services/store/app_store.h"
#include "ui/widgets/viewer/document_viewer_dialog.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace orvo {

namespace {

// Shown when the source no longer matches the citation, as opposed to the general sentence below
// for failures that say nothing about the source.
const QString kCitationSourceChanged =
    QStringLiteral("This document source is no longer available or has changed.");
const QString kCitationCouldNotOpen = QStringLiteral("Could not open that document source.");

// The server's refusals that mean the cited text no longer matches its source.
bool citationSourceChanged(const ControlPlaneException &error)
{
    static const QStringList codes = {QStringLiteral("not_found"), QStringLiteral("file_changed"),
                                      QStringLiteral("file_not_found"),
                                      QStringLiteral("stale_citation"),
                                      QStringLiteral("citation_changed")};
    // Either the status or the code is enough: a 409 without a code counts, and so does a 422 with
    // `stale_citation`. A 500 without a code does not, and its own message is shown.
    return error.statusCode() == 404 || error.statusCode() == 409 ||
           (error.code() && codes.contains(*error.code()));
}

// Rethrows the stored exception only to sort it by type. Control plane errors other than a changed
// source keep the server's message, and every other type gets the general sentence.
QString citationFailureSentence(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        return citationSourceChanged(error) ? kCitationSourceChanged : error.message();
    } catch (...) {
        return kCitationCouldNotOpen;
    }
}

// Hashing up to 10 MiB is worker work; its failure comes back to be thrown on the UI thread.
std::exception_ptr verifyCitationOffThread(const KnowledgeCitationMetadata &metadata,
                                           const QByteArray &bytes)
{
    try {
        verifyKnowledgeCitationBytes(metadata, bytes);
        // Null means that the bytes matched; the caller rethrows anything else.
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

// The viewer pushed for a citation, as the page the home tracks.
class CitationViewerPage : public HomeDocumentPage {
public:
    // The completion is taken while the dialog exists. The dialog deletes itself on closing, so it
    // could not be asked for it later.
    explicit CitationViewerPage(DocumentViewerDialog *dialog)
        : m_dialog(dialog), m_closed(dialog->closedSignal())
    {}
    QCoro::Task<> closed() override { return waitClosed(m_closed); }
    bool isActive() const override { return m_dialog && m_dialog->isVisible(); }
    void remove() override
    {
        // The guarded pointer is null once the dialog has deleted itself, which makes a late or
        // repeated removal harmless.
        if (m_dialog)
            m_dialog->reject();
    }

private:
    // Static, with the completion passed by value, so that a wait in progress depends on neither
    // the page nor the dialog.
    static QCoro::Task<> waitClosed(Completion<bool> closed) { co_await closed.wait(); }

    QPointer<DocumentViewerDialog> m_dialog;
    Completion<bool> m_closed;
};

} // namespace

void OrvoHomeState::dismissKnowledgeCitationViewer()
{
    closeCitationViewer();
}

// Shows the viewer and returns at once; the caller waits on the page's `closed`.
std::shared_ptr<HomeDocumentPage> OrvoHomeState::showCitationDocument(CitationDocument document)
{
    DocumentViewerRequest request;
    request.filename = document.filename;
    request.bytes = document.bytes;
    // Without a cited page the request keeps its default starting page.
    if (document.initialPage)
        request.initialPage = int(*document.initialPage);
    request.locationLabel = document.locationLabel;
    request.onForward = documentForwarder();
    request.floatingChat = floatingChatFor(document.botId);
    request.chatContext = document.context;
    auto *dialog = new DocumentViewerDialog(std::move(request), QApplication::activeWindow());
    // The dialog owns its own lifetime from here on, and the page only watches it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto page = std::make_shared<CitationViewerPage>(dialog);
    dialog->showFullScreen();
    return page;
}

QCoro::Task<> OrvoHomeState::openKnowledgeCitation(ChatMessagePtr message, QString citationId)
{
    // A second citation is ignored, not queued, while one is being opened or viewed.
    if (citation.openingCitation || citation.citationViewerPage || !message || !m_inputs.store)
        co_return;
    const SessionGuard guard = captureSessionGuard();
    const std::shared_ptr<AppStore> store = m_inputs.store;
    const std::optional<QString> botId = message->botId;
    const ConversationPtr conversation = store->conversationById(selection.selectedConversationId);
    const std::int64_t selectionEpoch = selection.selectionEpoch;
    // The id is lowered and parsed as a link first, so a malformed one ends here without a request
    // to the server.
    const std::optional<QString> sourceId =
        KnowledgeCitationLink::parse(QStringLiteral("orvo://source/") + citationId.toLower());
    // Holds the store itself, since it is asked again after the downloads. The list is copied so
    // that both iterators belong to the same one.
    const auto botStored = [store](const QString &id) {
        const QList<BotPtr> bots = store->data()->bots;
        return std::any_of(bots.cbegin(), bots.cend(),
                           [&id](const BotPtr &bot) { return bot->id == id; });
    };
    if (message->role == MessageRole::user || !botId || !sourceId || !conversation ||
        !conversation->botIds.contains(*botId) || !botStored(*botId) || !guard() ||
        !sessionIsActive())
        co_return;

    citation.openingCitation = true;
    // The number identifies this open. If it is 5 and something raises the epoch to 6 during a
    // wait, `isCurrent` turns false and the cleanup at the end leaves the newer state alone.
    const std::int64_t openNumber = ++citation.citationEpoch;
    QPointer<OrvoHomeState> self(this);
    SessionRequestRegistry::Untrack untrack;
    // Registers the open with the session, whose callback dismisses the viewer. Without a registry
    // `untrack` stays empty, hence the test before it is called at the end.
    if (const std::shared_ptr<SessionRequestRegistry> &registry = m_inputs.sessionRegistry)
        untrack = registry->track([self] {
            if (self)
                self->dismissKnowledgeCitationViewer();
        });
    citation.citationUntrack = untrack;

    const QString conversationId = conversation->id;
    // Asked again after each wait. `self` has to come first: the other conditions read the home's
    // members, which are gone if it is null. The selection epoch also catches leaving the
    // conversation and coming back to it.
    const auto isCurrent = [&] {
        return self && citation.citationEpoch == openNumber && guard() &&
               selection.selectedConversationId == conversationId &&
               selection.selectionEpoch == selectionEpoch &&
               store->conversationById(conversationId) && sessionIsActive();
    };

    std::exception_ptr failure;
    try {
        QCoro::Task<KnowledgeCitationMetadata> describing =
            withControlPlane<KnowledgeCitationMetadata>(
                [botId = *botId, sourceId = *sourceId](ControlPlaneGateway &gateway) {
                    return gateway.knowledgeCitations().getKnowledgeCitation(botId, sourceId);
                });
        const KnowledgeCitationMetadata metadata = co_await std::move(describing);
        // An overtaken open stops here, before the document's bytes are fetched.
        if (isCurrent()) {
            QCoro::Task<QByteArray> downloading = withControlPlane<QByteArray>(
                [botId = *botId, sourceId = *sourceId](ControlPlaneGateway &gateway) {
                    return gateway.knowledgeCitations().downloadKnowledgeCitation(botId, sourceId);
                });
            const QByteArray bytes = co_await std::move(downloading);
            std::exception_ptr mismatch;
            if (isCurrent()) {
                QFuture<std::exception_ptr> verifying =
                    QtConcurrent::run(verifyCitationOffThread, metadata, bytes);
                mismatch = co_await verifying;
            }
            // Thrown again on this side of the wait, so a mismatch takes the same path as a failed
            // request and the document is not shown.
            if (mismatch)
                std::rethrow_exception(mismatch);
            // The bot may have been deleted during the waits, so its presence is checked once
            // more.
            if (isCurrent() && botStored(*botId)) {
                CitationDocument document{*botId,
                                          metadata.filename,
                                          bytes,
                                          metadata.initialPdfPage(),
                                          metadata.locationLabel(),
                                          ChatContextRef::file(metadata.filename)};
                const std::shared_ptr<HomeDocumentPage> page =
                    showCitationDocument(std::move(document));
                if (!page)
                    throw StateError(kCitationCouldNotOpen);
                citation.citationViewerPage = page;
                QCoro::Task<> viewing = page->closed();
                // The coroutine stays suspended here for as long as the viewer is open, and
                // `openingCitation` remains set all that time.
                co_await std::move(viewing);
                // Clears the page only if it is still this one, so that a viewer recorded since
                // then is kept.
                if (self && citation.citationViewerPage == page) {
                    if (const auto untrackOpen = std::exchange(citation.citationUntrack, {}))
                        untrackOpen();
                    citation.citationViewerPage.reset();
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure is told only while the open is still current; after a switch or a dismissal it is
    // dropped.
    if (failure && isCurrent() && isMounted())
        emit transientNoticeShown(citationFailureSentence(failure));
    if (untrack)
        untrack();
    // Only the latest open may reset the flag; an older one finishing late would otherwise let a
    // second viewer open beside the current one.
    if (self && citation.citationEpoch == openNumber) {
        citation.citationUntrack = {};
        citation.openingCitation = false;
    }
}

} // namespace orvo
