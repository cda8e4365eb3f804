// Research delivery: what the home gives research cards. A finished job's report arrives in the
// chat as a run of its own (the delivery run) whose message carries the report as an attachment;
// the home finds that run, brings it into the store once, and opens its report.
#include "ui/home/home_state.h"

#include "core/patterns.h"
#include "services/control_plane/knowledge/knowledge.h"
#include "services/store/app_store.h"
#include "ui/chat/research_card_actions.h"
#include "ui/home/home_tasks.h"

namespace orvo {

namespace {

const QString kResearchReportNotHere =
    QStringLiteral("The report isn't in this chat yet. Open it from Files.");
const QString kResearchBotNotHere =
    QStringLiteral("That bot isn't on this computer yet, so its files can't be opened here.");

// Run ids from the server or the store go into request paths: only UUIDs, in lower case.
std::optional<QString> researchRunUuid(const std::optional<QString> &id)
{
    if (!id || !isUuid(*id))
        return std::nullopt;
    // One spelling is needed because researchReportAttachment compares run ids exactly.
    return id->toLower();
}

// A job's folder becomes a path inside the bot's files: relative, without "." or ".." segments
// or control characters.
bool isSafeResearchFolder(const QString &folder)
{
    if (!knowledge::isRelativeSourcePath(folder, QStringLiteral("file")))
        return false;
    // Codes 0 to 31 and 127 are refused while a space, 32, passes: "Q3 notes" is accepted here,
    // but the same name with a tab (9) is not.
    return std::none_of(folder.cbegin(), folder.cend(),
                        [](QChar c) { return c.unicode() < 32 || c.unicode() == 127; });
}

QCoro::Task<std::optional<ResearchJob>> loadResearchJob(QPointer<OrvoHomeState> owner,
                                                        QString jobId)
{
    if (!owner)
        throw AppStoreSessionEnded();
    QCoro::Task<std::optional<ResearchJob>> loading =
        owner->withControlPlane<std::optional<ResearchJob>>([jobId](ControlPlaneGateway &gateway) {
            return gateway.research().researchJob(jobId);
        });
    const std::optional<ResearchJob> job = co_await std::move(loading);
    // The delivery is fetched in a detached task, so the card gets its job without waiting for it.
    // The owner is tested again since it may have gone during the request.
    if (owner && job && job->isFinal() && OrvoHomeState::researchHasCopy(*job))
        home_tasks::detach(owner->syncResearchDelivery(jobId, *job),
                           "bringing a research report into the chat");
    co_return job;
}

QCoro::Task<ResearchJob> stopResearchJob(QPointer<OrvoHomeState> owner, QString jobId)
{
    if (!owner)
        throw AppStoreSessionEnded();
    QCoro::Task<ResearchJob> stopping = owner->withControlPlane<ResearchJob>(
        [jobId](ControlPlaneGateway &gateway) { return gateway.research().cancelResearch(jobId); });
    // The home is not touched after this wait, so no second check of the owner is needed.
    co_return co_await std::move(stopping);
}

QCoro::Task<ResearchJob> saveResearchJob(QPointer<OrvoHomeState> owner, QString jobId)
{
    if (!owner)
        throw AppStoreSessionEnded();
    QCoro::Task<ResearchJob> saving = owner->withControlPlane<ResearchJob>(
        [jobId](ControlPlaneGateway &gateway) { return gateway.research().saveResearch(jobId); });
    const ResearchJob job = co_await std::move(saving);
    // The last argument marks a save, which lets syncResearchDelivery run again for a job that an
    // earlier load has already tried.
    if (owner)
        home_tasks::detach(owner->syncResearchDelivery(jobId, job, true),
                           "bringing a saved research report into the chat");
    co_return job;
}

QCoro::Task<> openResearchReportThrough(QPointer<OrvoHomeState> owner, ResearchRef reference,
                                        ResearchJob job)
{
    // Opening a report has no result to hand back, so a vanished home ends it quietly where the
    // functions above throw.
    if (!owner)
        co_return;
    QCoro::Task<> opening = owner->openResearchReport(std::move(reference), std::move(job));
    co_await std::move(opening);
}

} // namespace

std::shared_ptr<ResearchCardActions> OrvoHomeState::researchCardActions()
{
    // The actions are built once and then shared by every caller. They hold only a guarded pointer
    // to the home, so a card may keep them longer than the home lives.
    if (conversations.researchCardActions)
        return conversations.researchCardActions;
    QPointer<OrvoHomeState> owner(this);
    auto actions = std::make_shared<ResearchCardActions>();
    // The lambdas call coroutines that take their arguments by value instead of being coroutines
    // themselves: a coroutine lambda reads its captures from the lambda object, which may be
    // destroyed during a wait.
    actions->load = [owner](QString jobId) { return loadResearchJob(owner, std::move(jobId)); };
    actions->stop = [owner](QString jobId) { return stopResearchJob(owner, std::move(jobId)); };
    actions->save = [owner](QString jobId) { return saveResearchJob(owner, std::move(jobId)); };
    actions->openReport = [owner](ResearchRef reference, ResearchJob job) {
        return openResearchReportThrough(owner, std::move(reference), std::move(job));
    };
    actions->showFolder = [owner](ResearchJob job) {
        if (owner)
            owner->showResearchFolder(job);
    };
    conversations.researchCardActions = actions;
    return actions;
}

bool OrvoHomeState::researchHasCopy(const ResearchJob &job)
{
    const QString written = QStringLiteral("written");
    // One written copy is enough, whichever format it has.
    return job.mdState == written || job.docxState == written;
}

std::optional<QString> OrvoHomeState::researchDeliveryRunId(const QString &jobId,
                                                            const ResearchJob &job) const
{
    // Three sources are asked in turn: the run learned from run events, the research card in the
    // store, and the job's own delivery message id. An id that is not a UUID in the first two does
    // not end the search; the next source is tried.
    const auto learned = conversations.researchDeliveryRuns.constFind(jobId);
    if (learned != conversations.researchDeliveryRuns.cend())
        if (const std::optional<QString> id = researchRunUuid(*learned))
            return id;
    if (m_inputs.store) {
        // This is the id under which the run-event interpreter stores a job's card, so the two
        // spellings have to change together.
        const QString messageId = QStringLiteral("research:") + jobId;
        for (const ConversationPtr &conversation : m_inputs.store->data()->conversations)
            for (const ChatMessagePtr &message : conversation->messages)
                if (message->id == messageId && message->research)
                    if (const std::optional<QString> id =
                            researchRunUuid(message->research->deliveryRunId))
                        return id;
    }
    if (job.deliveryMessageId && job.deliveryMessageId->startsWith(QLatin1String("run:"))) {
        // An id such as "run:<uuid>:assistant" splits into three parts, with the run id as the
        // second. A bare "run:" gives an empty second part and counts as no id.
        const QStringList parts = job.deliveryMessageId->split(QLatin1Char(':'));
        if (parts.size() >= 2 && !parts[1].isEmpty())
            return researchRunUuid(parts[1]);
    }
    return std::nullopt;
}

std::optional<ChatAttachmentRef> OrvoHomeState::researchReportAttachment(const QString &runId) const
{
    if (!m_inputs.store)
        return std::nullopt;
    // A .docx is returned as soon as it is met, while the first .md is only remembered until every
    // message of the run has been seen. With report.md in one message and report.docx in a later
    // one, the .docx wins.
    std::optional<ChatAttachmentRef> markdown;
    for (const ConversationPtr &conversation : m_inputs.store->data()->conversations) {
        for (const ChatMessagePtr &message : conversation->messages) {
            if (message->runId != runId)
                continue;
            for (const ChatAttachmentRef &attachment : message->attachments) {
                const QString name = attachment.filename.toLower();
                if (name.endsWith(QLatin1String(".docx")))
                    return attachment;
                if (!markdown && name.endsWith(QLatin1String(".md")))
                    markdown = attachment;
            }
        }
    }
    return markdown;
}

QCoro::Task<> OrvoHomeState::syncResearchDelivery(QString jobId, ResearchJob job, bool afterSave)
{
    const std::optional<QString> runId = researchDeliveryRunId(jobId, job);
    // This comes before the job is marked as tried, so a job whose run is not known yet can still
    // be synchronised by a later load.
    if (!runId || researchReportAttachment(*runId))
        co_return;
    // Read before the insert, which would make it false every time. The mark is set before the
    // wait and stays after a failure, so repeated loads start one synchronisation per job; only a
    // save or opening the report tries again.
    const bool first = !conversations.researchDeliverySyncs.contains(jobId);
    conversations.researchDeliverySyncs.insert(jobId);
    if (!first && !afterSave)
        co_return;
    QCoro::Task<> syncing = home_tasks::ignoringFailure(
        syncRun(*runId), "bringing a research delivery into the chat; the card can still open it");
    co_await std::move(syncing);
}

QCoro::Task<> OrvoHomeState::openChatAttachment(ChatAttachmentRef attachment)
{
    QCoro::Task<> opening = downloadAttachment(std::move(attachment));
    co_await std::move(opening);
}

QCoro::Task<> OrvoHomeState::openResearchReport(ResearchRef reference, ResearchJob job)
{
    QPointer<OrvoHomeState> self(this);
    // The run named by the card's reference comes first; the wider search is used only when that
    // id is missing or not a UUID.
    std::optional<QString> runId = researchRunUuid(reference.deliveryRunId);
    if (!runId)
        runId = researchDeliveryRunId(reference.jobId, job);
    std::optional<ChatAttachmentRef> report =
        runId ? researchReportAttachment(*runId) : std::nullopt;
    // The user asked for the report, so this synchronisation ignores the once-per-job mark of
    // syncResearchDelivery. A failure is swallowed, and the second lookup below decides what
    // happens.
    if (runId && !report) {
        QCoro::Task<> syncing = home_tasks::ignoringFailure(
            syncRun(*runId), "bringing a research delivery into the chat before opening it");
        co_await std::move(syncing);
        // The home may have been destroyed during the wait, and the lookup below reads its
        // members.
        if (!self)
            co_return;
        report = researchReportAttachment(*runId);
    }
    // Reached when no run id was found, when the synchronisation failed, and when the run's
    // messages hold neither a .docx nor an .md file.
    if (!report) {
        emit transientNoticeShown(kResearchReportNotHere);
        co_return;
    }
    QCoro::Task<> opening = openChatAttachment(*report);
    co_await std::move(opening);
}

void OrvoHomeState::showResearchFolder(const ResearchJob &job)
{
    // Without a store the list is empty, so the user gets the notice instead of a files page for
    // an unknown bot.
    const QList<BotPtr> bots = m_inputs.store ? m_inputs.store->data()->bots : QList<BotPtr>();
    const bool botStored = std::any_of(bots.cbegin(), bots.cend(),
                                       [&job](const BotPtr &bot) { return bot->id == job.botId; });
    if (!botStored) {
        emit transientNoticeShown(kResearchBotNotHere);
        return;
    }
    rebuild([&] {
        selection.activeSection = OrvoSection::files;
        pages.filesLocation = FilesLocation::botWorkspace;
        pages.selectedFileBotId = job.botId;
        // A folder that would leave the bot's files opens the files at their root instead.
        pages.filesOpenPath = isSafeResearchFolder(job.folder) ? job.folder : QString();
        // The count changes even when section, bot and folder are the same as before, so that
        // opening the same folder twice still differs in state.
        ++selection.filesOpenCount;
    });
}

} // namespace orvo
