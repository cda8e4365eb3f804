/*
 * Lets tests drive the shared files page without a server or real dialogs. inputs() and surfaces()
 * hand out callbacks that point back at the fake, so the fake must outlive the page and any call
 * still running. Most callbacks start a static coroutine that notes the call first, then waits or
 * fails if told to, and then gives its result or changes the in-memory state. Tests steer by
 * setting the public fields and read the records afterwards.
 */
#pragma once

#include "core/completion.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "ui/files/shared_files_page.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Fakes of what the shared files page is given: the home's four attachment callbacks over an
// in-memory list, and the save panel, confirmation, viewer and notices. Calls are recorded; a
// step can be held open (hold*) or made to fail (fail*).
namespace orvo::test {

// Each file gets the same fixed instant, so dates cannot tell two of them apart; without a
// direction the field stays empty.
inline AccountAttachment attachmentOf(const QString &id, const QString &botId,
                                      const QString &filename, std::int64_t size = 2048,
                                      std::optional<QString> direction = std::nullopt)
{
    return AccountAttachment{id,
                             botId,
                             filename,
                             size,
                             Instant::fromMillis(1'772'446'500'000LL, true),
                             std::move(direction)};
}

class FakeAttachmentCallbacks {
public:
    // Read afresh by each list call and shortened by a successful delete.
    QList<AccountAttachment> files;
    // Caps the limit the page asks for, so a small value forces paging with few files.
    int pageSize = 100;
    // Ids put here beforehand make add report them as already present.
    QSet<QString> inKnowledge;
    QStringList calls; // "list <cursor|-> <bot|->", "download <id>", "delete <id>", "add <id>"
    // A failure stays in force for each later call until the test clears it, whereas the two holds
    // below serve one call each.
    std::optional<ControlPlaneException> failList, failDownload, failDelete, failAdd;
    // When set, the next list waits until it completes.
    std::optional<Completion<bool>> holdList;
    std::optional<Completion<bool>> holdDelete;

    // May be called more than once: the results share this fake's files, counters and registry.
    SharedFilesPageInputs inputs(QList<BotPtr> bots, std::optional<QString> filter = std::nullopt)
    {
        SharedFilesPageInputs in;
        in.bots = std::move(bots);
        in.filterBotId = std::move(filter);
        in.listAttachments = [this](int limit, std::optional<QString> cursor,
                                    std::optional<QString> bot) {
            return list(this, limit, std::move(cursor), std::move(bot));
        };
        in.downloadAttachment = [this](QString bot, QString id) { return download(this, bot, id); };
        in.deleteAttachment = [this](QString bot, QString id) { return remove(this, bot, id); };
        in.addAttachmentToKnowledge = [this](QString bot, QString id) {
            return add(this, bot, id);
        };
        in.requestRegistry = registry;
        in.onSessionExpired = [this] { ++sessionExpired; };
        in.configured = true;
        in.onOpenSettings = [this] { ++settingsOpened; };
        in.active = true;
        return in;
    }

    // Shared with the page, so a test can work on the same registry that the page was given.
    std::shared_ptr<SessionRequestRegistry> registry = std::make_shared<SessionRequestRegistry>();
    int sessionExpired = 0;
    int settingsOpened = 0;

private:
    // Static with `self` as a parameter, because a coroutine's parameters live in its own frame; a
    // lambda's captures would be lost if the callback were destroyed during a wait.
    static QCoro::Task<AccountAttachmentPage> list(FakeAttachmentCallbacks *self, int limit,
                                                   std::optional<QString> cursor,
                                                   std::optional<QString> bot)
    {
        self->calls << QStringLiteral("list %1 %2").arg(cursor.value_or("-"), bot.value_or("-"));
        if (self->holdList) {
            // Taken out before the wait, so that a second list made meanwhile runs straight
            // through and can overtake this one.
            const Completion<bool> hold = *std::exchange(self->holdList, std::nullopt);
            co_await hold.wait();
        }
        // Checked after the wait, so a test can still decide on failure while the call is held
        // open.
        if (self->failList)
            throw *self->failList;
        QList<AccountAttachment> matching;
        for (const AccountAttachment &file : self->files) {
            if (!bot || file.botId == *bot)
                matching.append(file);
        }
        // The cursor is an offset into the filtered list. Five files with a pageSize of 2 give
        // cursors "2" and "4", then none. A cursor therefore fits just the bot it was issued for,
        // and deleting files between pages shifts what follows.
        const int start = cursor ? cursor->toInt() : 0;
        const int count = std::min(limit, self->pageSize);
        AccountAttachmentPage page;
        page.attachments = matching.mid(start, count);
        if (start + count < matching.size())
            page.nextCursor = QString::number(start + count);
        co_return page;
    }
    static QCoro::Task<QByteArray> download(FakeAttachmentCallbacks *self, QString, QString id)
    {
        self->calls << QStringLiteral("download ") + id;
        // Even a wait of zero goes through the event loop, so the caller sees the download pending
        // before it ends.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (self->failDownload)
            throw *self->failDownload;
        // The content follows from the id: "a1" gives "bytes of a1", which a test can look for.
        co_return QByteArray("bytes of ") + id.toUtf8();
    }
    static QCoro::Task<> remove(FakeAttachmentCallbacks *self, QString, QString id)
    {
        self->calls << QStringLiteral("delete ") + id;
        // Without a hold, this coroutine finishes without suspending, unlike download and add.
        if (self->holdDelete) {
            const Completion<bool> hold = *std::exchange(self->holdDelete, std::nullopt);
            co_await hold.wait();
        }
        if (self->failDelete)
            throw *self->failDelete;
        // Reached after the hold and the failure check, so a failed delete leaves the file for the
        // next list. An unknown id removes nothing and still succeeds.
        self->files.removeIf([&](const AccountAttachment &file) { return file.id == id; });
    }
    static QCoro::Task<bool> add(FakeAttachmentCallbacks *self, QString, QString id)
    {
        self->calls << QStringLiteral("add ") + id;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (self->failAdd)
            throw *self->failAdd;
        // Read before the insert: the first add of an id returns false, the second true.
        const bool already = self->inKnowledge.contains(id);
        self->inKnowledge.insert(id);
        co_return already;
    }
};

// The platform surfaces, answering as told and recording what they were asked.
class FakeSharedFilesSurfaces {
public:
    // Unset, the save panel answers with no path.
    std::optional<QString> savePathAnswer;
    QStringList suggestedNames;
    QStringList savedPaths;
    // The text of the UserFacingError that a save throws; a failed save is not added to
    // savedPaths.
    std::optional<QString> failSave;
    bool confirmAnswer = true;
    // Stays set after use, so each confirmation waits on it until the test clears it, and the
    // completion's value is the answer instead of confirmAnswer.
    std::optional<Completion<bool>> holdConfirm;
    QStringList confirmations;
    QList<DocumentViewerRequest> viewed;
    QStringList notices;

    // The parent widgets are ignored, so no window is needed to call these.
    SharedFilesPageSurfaces surfaces()
    {
        SharedFilesPageSurfaces s;
        s.savePath = [this](QWidget *, QString name) { return askPath(this, name); };
        s.saveFile = [this](QString path, QByteArray bytes) { return write(this, path, bytes); };
        s.confirmDelete = [this](QWidget *, QString name) { return confirm(this, name); };
        s.openViewer = [this](QWidget *, DocumentViewerRequest request) {
            return view(this, std::move(request));
        };
        s.notice = [this](QWidget *, QString text) { notices << text; };
        return s;
    }

private:
    static QCoro::Task<std::optional<QString>> askPath(FakeSharedFilesSurfaces *self, QString name)
    {
        self->suggestedNames << name;
        co_return self->savePathAnswer;
    }
    // Keeps the path and drops the bytes, so what was saved cannot be checked here.
    static QCoro::Task<> write(FakeSharedFilesSurfaces *self, QString path, QByteArray)
    {
        if (self->failSave)
            throw UserFacingError(*self->failSave);
        self->savedPaths << path;
        co_return;
    }
    static QCoro::Task<bool> confirm(FakeSharedFilesSurfaces *self, QString name)
    {
        self->confirmations << name;
        if (self->holdConfirm) {
            // A copy held in the coroutine's frame, so the test may reset holdConfirm during the
            // wait.
            const Completion<bool> hold = *self->holdConfirm;
            co_return co_await hold.wait();
        }
        co_return self->confirmAnswer;
    }
    static QCoro::Task<> view(FakeSharedFilesSurfaces *self, DocumentViewerRequest request)
    {
        self->viewed << std::move(request);
        co_return;
    }
};

} // namespace orvo::test
