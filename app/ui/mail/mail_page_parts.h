#pragma once

#include "core/ignored_failure.h"
#include "core/instant.h"
#include "models/chat_records.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/mail/painted_rows.h"
#include "ui/widgets/keyed_column.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/chat/details/chat_details_callbacks.h"

#include <QCoro/QCoroTask>

#include <QBoxLayout>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QPushButton;
class QToolButton;

// The pieces the Email and Texts tabs share: the time text of rows and messages, the centred
// state, the notice box, the ask box, activatable rows and the centred scrolling column.
namespace orvo {
class Clock;
class ScheduledCall;
} // namespace orvo

namespace orvo::mail_parts {

// Posts a text into the bot's chat; true when the bot took it.
using SendToChat = std::function<QCoro::Task<bool>(QString)>;

inline constexpr std::int64_t kNoticeMillis = 4000;
inline constexpr int kNoticeInset = 16;

// "9:05 AM" on the day of `now` (both in the device's local time), else "3/7 9:05 PM".
QString messageTimeText(const Instant &at, const Instant &now);

// The bot's avatar at 54, its name, an icon in the accent colour, a title and a message, centred
// and at most 430 wide.
QWidget *centeredState(const Bot &bot, const QString &icon, const QString &title,
                       const QString &message, const QString &key, QWidget *parent);

// A bordered box with an information icon and the text.
QWidget *notice(const QString &text, const QString &key, QWidget *parent);

// Text and icons of `widget` in the colour of `role`.
void tint(QWidget *widget, design::Role role);

// A wrapping plain-text label in `role`'s style, keyed when `key` is given.
QLabel *plainLabel(const QString &text, design::TextRole role, QWidget *parent,
                   const QString &key = {});

// A step without an answer as one that answers true, for runGatewayOperation.
QCoro::Task<bool> answeredTrue(QCoro::Task<> step);

using orvo::discardWidget;

// The toolbar button that refreshes a tab, named `name` and keyed `key`.
QToolButton *refreshButton(const QString &name, const QString &key, QWidget *parent,
                           std::function<void()> refresh);

// What the header of an opened thread shows: the back button's name and key, the title and an
// optional muted line under it (at most two lines high when `clampSubtitle`).
struct ThreadHeaderFace {
    QString backName;
    QString backKey;
    QString title;
    QString titleKey;
    std::optional<QString> subtitle;
    QString subtitleKey;
    bool clampSubtitle = false;
};

// The back button beside the thread's title and its muted line.
QWidget *threadHeader(const ThreadHeaderFace &face, QWidget *parent, std::function<void()> back);

// Hands the prompt to the chat: the flag it gives, false (after logging the failure once) when it
// threw, since a request that could not be posted is one the bot cannot take.
QCoro::Task<bool> postToChat(SendToChat send, QString prompt);

// The one text box of a page: one to four lines; Enter sends, Shift+Enter breaks the line.
class AskBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit AskBox(QWidget *parent = nullptr);
    QSize sizeHint() const override;

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// The vertically scrolling content of a page, centred and at most 760 wide, with side margins of
// 30 from a width of 560 and 18 below it. A new content keeps the scroll position.
class CenteredColumnScroll : public QScrollArea {
    Q_OBJECT
public:
    explicit CenteredColumnScroll(QWidget *parent = nullptr);
    // Takes ownership; the previous content is deleted later.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeMargins();

    QWidget *m_holder = nullptr;
    QPointer<QWidget> m_content;
};

// One place in a page's body whose content is built again only when what it shows changed: the
// signature names that (the texts and flags it shows). Hidden while it holds nothing.
class SectionSlot : public QWidget {
public:
    explicit SectionSlot(QWidget *parent);
    // Builds the content when `signature` differs from the last one; `build` may give none.
    void show(const QString &signature, const std::function<QWidget *(QWidget *)> &build);
    QWidget *content() const { return m_content; }

private:
    std::optional<QString> m_signature;
    QPointer<QWidget> m_content;
};

// Where a tab stands: configured, its service's first answer in, a load on its way, the last
// failure.
struct TabState {
    bool configured = false;
    bool loaded = false;
    bool loading = false;
    std::optional<QString> error;
};

// Names the view a tab shows, for PolledTabPage::viewKey: a state before the service is loaded,
// `loadedState` (a state of the loaded service, when it has one), the thread `threadId` or the
// list; with the bot's name, which the views show.
QString tabViewKey(const TabState &state, const QString &botName, const QString &loadedState,
                   const QString &threadId);

// The view of a tab whose service is not loaded, keyed `keyPrefix` + "state-offline" and so on:
// "Connect to Orvo to see " + the bot's name + "’s " + `noun` + "." when not configured, the
// failure, the progress bar keyed `progressKey` while loading, else none. `shown` is false once
// the service is loaded, for the page's own views.
QWidget *unloadedView(const TabState &state, const Bot &bot, const QString &icon,
                      const QString &title, const QString &noun, const QString &keyPrefix,
                      const char *progressKey, QWidget *body, bool &shown);

// The thread of `threads` with the id `id`, or none.
template <typename Thread>
std::optional<Thread> threadById(const QList<Thread> &threads, const QString &id)
{
    for (const Thread &thread : threads) {
        if (thread.id == id)
            return thread;
    }
    return std::nullopt;
}

// The faces of a list of records, each made again only when the record at its place or the
// `context` (what else the faces show: the bot's name, the day the times are read against) changed
// since the last call: a poll of a thread of thousands of messages that brings nothing new makes
// no face, and one message more makes one. Only the first `count` records get faces (all when
// `count` is negative); the list the faces were last made from, handed again, is not compared.
template <typename Record, typename Face> class FaceCache {
public:
    template <typename Make>
    QList<Face> faces(const QList<Record> &records, const QString &context, Make make,
                      qsizetype count = -1)
    {
        if (count < 0 || count > records.size())
            count = records.size();
        if (context != m_context) {
            m_records.clear();
            m_faces.clear();
            m_context = context;
        }
        const bool sameList = records.isSharedWith(m_records);
        QList<Face> made;
        made.reserve(count);
        for (qsizetype i = 0; i < count; ++i) {
            const bool same = i < m_faces.size() && (sameList || m_records.at(i) == records.at(i));
            made.append(same ? m_faces.at(i) : make(records.at(i), i));
        }
        m_records = records;
        m_faces = made;
        return made;
    }

private:
    QList<Record> m_records; // the faces are those of its first records
    QList<Face> m_faces;
    QString m_context;
};

// How many rows a list fed by FaceFeed takes in the turn its records arrive (more than the
// smallest rows need to fill a tall window) and how many more in each later turn.
inline constexpr qsizetype kFirstFacesSlice = 40;
inline constexpr qsizetype kNextFacesSlice = 100;
// The pause before each later slice: the list lays out and paints the slice it took before it
// takes the next, instead of two slices and that paint falling in one turn.
inline constexpr int kNextFacesPauseMs = 1;

// When an empty list fed by FaceFeed takes its first slice. `nextTurn` is for a list whose page
// builds or changes much else in the turn its records arrive (a new view, its sections): that
// frame and the first paint of the rows (the costly one: nothing of them is kept yet) then fall
// in two turns instead of one. Rows already in the list are updated at once either way.
enum class FirstSlice { now, nextTurn };

// The rows of a list's model fed from records a slice per turn of the event loop, so that a list
// given hundreds of records at once (an opened long thread, the first listing of a mailbox) shows
// its first rows in the turn the records arrive (or the next, see FirstSlice) and takes the rest
// over the following turns instead of making and laying out every row in one. Rows already in the
// list are updated at once, each face made again only when its record changed (FaceCache); the
// records a poll brings while rows are still to come leave as many still to come.
template <typename Record, typename Face> class FaceFeed {
public:
    using Make = std::function<Face(const Record &, qsizetype)>;

    FaceFeed()
    {
        m_next.setSingleShot(true);
        QObject::connect(&m_next, &QTimer::timeout, &m_next, [this] { feedNextSlice(); });
    }
    FaceFeed(const FaceFeed &) = delete;
    FaceFeed &operator=(const FaceFeed &) = delete;

    // Shows `records` in `model` with faces from `make` (given each record and its index); an
    // empty model starts again with the first slice.
    void show(FaceRowsModel<Face> *model, const QList<Record> &records, const QString &context,
              Make make, FirstSlice first = FirstSlice::now)
    {
        const qsizetype held = model ? model->rowCount() : 0;
        const qsizetype total = records.size();
        const qsizetype unfed = held == 0 || model != m_model
                                    ? total
                                    : std::clamp<qsizetype>(m_records.size() - held, 0, total);
        m_model = model;
        m_records = records;
        m_context = context;
        m_make = std::move(make);
        if (held == 0 && total > 0 && first == FirstSlice::nextTurn) {
            if (!m_next.isActive())
                m_next.start(0);
            return;
        }
        showFirst(std::max(std::min(total, kFirstFacesSlice), total - unfed));
    }
    // Whether every record of the last list shown has its row.
    bool complete() const { return !m_next.isActive(); }
    // Stops feeding the list: its page built another view, and the list waits to be deleted.
    // The next show starts again with the first slice.
    void stop()
    {
        m_next.stop();
        m_model.clear();
    }

private:
    void feedNextSlice()
    {
        if (!m_model)
            return;
        const qsizetype held = m_model->rowCount();
        showFirst(held == 0 ? kFirstFacesSlice : held + kNextFacesSlice);
    }
    void showFirst(qsizetype count)
    {
        if (!m_model) {
            m_next.stop();
            return;
        }
        count = std::min(count, m_records.size());
        m_model->setFaces(m_cache.faces(m_records, m_context, m_make, count));
        if (count < m_records.size())
            m_next.start(kNextFacesPauseMs);
        else
            m_next.stop();
    }

    FaceCache<Record, Face> m_cache;
    QPointer<FaceRowsModel<Face>> m_model;
    QList<Record> m_records;
    QString m_context;
    Make m_make;
    QTimer m_next;
};

// What the faces of a page's rows show besides their records: the bot's name and today's date.
QString faceContext(const QString &botName, const Instant &now);

// The sections of a tab's list view, top to bottom, and its refresh button once built.
struct ListSlots {
    QPointer<SectionSlot> header, paused, filters, empty;
    QPointer<QToolButton> refresh;
};

// The list view: header, paused notice, the filters (when `withFilters`), empty state and `rows`,
// which fill the rest of the page and scroll themselves.
QWidget *listView(ListSlots &parts, bool withFilters, QWidget *rows, QWidget *parent);

// The sections of an opened thread's view around its messages, top to bottom.
struct ThreadSlots {
    QPointer<SectionSlot> header, notice, progress, ask, paused;
};

// The thread view: header, notice, progress, `messages` (filling the page between them and
// scrolling themselves), the ask row and the paused line.
QWidget *threadView(ThreadSlots &parts, QWidget *messages, int spacing, QWidget *parent);

// The thread's header in `slot`, built again only when its texts change.
void showThreadHeader(SectionSlot *slot, const ThreadHeaderFace &face, std::function<void()> back);
// A notice box keyed `key` in `slot`; none for an empty text.
void showNotice(SectionSlot *slot, const QString &text, const QString &key);
// The thin progress bar keyed `key` in `slot` while `waiting`.
void showProgress(SectionSlot *slot, bool waiting, const char *key);
// A small muted line keyed `key` in `slot`; none for an empty text.
void showMutedLine(SectionSlot *slot, const QString &text, const QString &key);

// What one refresh of a tab reads, in order: the service's status, the list (when `list` gives an
// operation for the status) and the selected thread (an operation for its id).
template <typename Status, typename Thread, typename ThreadPage> struct TabReads {
    GatewayOperation<Status> status;
    std::function<std::optional<GatewayOperation<QList<Thread>>>(const Status &)> list;
    std::function<GatewayOperation<ThreadPage>(QString)> thread;
};

// What the Email and Texts tabs share as pages: the poll timer, the scrolling column whose
// content is built once per view and then updated in place (a poll that brings nothing new
// touches no widget; the focus, the ask box and the scroll position stay), the ask row, opening a
// thread and the transient notices.
class PolledTabPage : public QWidget {
public:
    PolledTabPage(Clock &clock, const QString &askKey, QWidget *parent);
    ~PolledTabPage() override;

protected:
    Clock &clock() const { return m_clock; }
    AskBox *askBox() const { return m_askBox; }
    // Advanced when the bot changes; work begun under another generation drops its results.
    std::uint64_t generation() const { return m_generation; }
    // Takes the home's new inputs into `held`. The first inputs or another bot advance the
    // generation, run `forget` (which clears what the page held of the old bot) and clear
    // `*loading`, since the old bot's refresh finishes unseen and must not hold back the new one;
    // another bot or shown flag starts polling anew. Then the page is rendered.
    template <typename Inputs>
    void takeInputs(Inputs &held, Inputs given, bool *loading, const std::function<void()> &forget)
    {
        const bool first = !m_hasInputs;
        const bool botChanged = first || given.bot.id != held.bot.id;
        const bool shownChanged = first || given.shown != held.shown;
        held = std::move(given);
        m_hasInputs = true;
        if (botChanged) {
            ++m_generation;
            forget();
            *loading = false;
        }
        if (botChanged || shownChanged)
            syncPolling(held.shown, held.configured, held.refreshIntervalMillis);
        render();
    }
    // Stops the timer; when shown and configured refreshes at once and then every interval.
    void syncPolling(bool shown, bool configured, std::int64_t intervalMillis);
    void stopPolling();
    virtual void startRefresh() = 0;
    // Names the view the page shows now (a state, the list, one thread); a new name builds the
    // body anew, the same name updates it in place.
    virtual QString viewKey() const = 0;
    // The one view of a new body (none for a blank page), made in `body`.
    virtual QWidget *buildView(QWidget *body) = 0;
    virtual void updateBody() = 0;
    // The thread the page shows, or an empty text.
    virtual QString selectedThreadId() const = 0;
    // The ask row in `slot`, built again only when its state changes.
    void showAskRow(SectionSlot *slot, bool enabled, bool asking, const QString &sendKey);
    // Puts the page's state on screen: the body for a new view, else only what changed.
    void render();
    // True while a new body is updated for the first time, unless the focus was in the old one:
    // the page may leave its secondary sections (notices, the ask row) for the update a turn
    // later, so that the turn that builds the new view and paints its first frame does less.
    bool bodyJustBuilt() const { return m_bodyJustBuilt; }
    // Reads thread `threadId` through `read` into `*into` while the page still shows it; a thread
    // with unread messages is then marked read and `marked` runs. A failure's sentence goes to
    // `*error` (`loadFailed` for an unexpected one). Both pointers are the page's own members.
    template <typename ThreadPage>
    QCoro::Task<> openThread(ChatGatewayRunner runner, QString threadId,
                             GatewayOperation<ThreadPage> read, GatewayOperation<bool> markRead,
                             bool unread, QString loadFailed, const char *what,
                             std::optional<ThreadPage> *into, std::optional<QString> *error,
                             std::function<void()> marked);
    // One refresh through `runner`, none while `*loading`: sets it meanwhile, reads what `reads`
    // names (the thread of selectedThreadId() when one is selected) and hands the answers to
    // `store` while the page, its generation and `current()` are still those it began under. A
    // failure's sentence goes to `*error` (`loadFailed` for an unexpected one, logged once as
    // `what`); `*error` is cleared after a stored refresh. Both pointers are the page's own members.
    template <typename Status, typename Thread, typename ThreadPage>
    QCoro::Task<> refreshTab(
        ChatGatewayRunner runner, TabReads<Status, Thread, ThreadPage> reads, QString loadFailed,
        const char *what, bool *loading, std::optional<QString> *error,
        std::function<bool()> current,
        std::function<void(Status, QList<Thread>, QString, std::optional<ThreadPage>)> store);
    // The ask box and its button; `onAsk` runs for the button and for Enter in the box.
    QWidget *askRow(QWidget *parent, bool enabled, bool asking, const QString &sendKey);
    virtual void askFromBox() = 0;
    // Posts `prompt` made from the ask box's trimmed text (none for blanks, nor while `*asking`)
    // through `send`, with `*asking` set meanwhile; the box is cleared once the bot took it, and a
    // notice says whether it did.
    QCoro::Task<> askThroughChat(SendToChat send, QString botName,
                                 std::function<QString(QString)> prompt, bool *asking);
    void notify(const QString &text);

private:
    QWidget *buildBody();

    Clock &m_clock;
    bool m_hasInputs = false;
    std::uint64_t m_generation = 0;
    QPointer<QWidget> m_body;
    QString m_bodyKey;
    bool m_bodyJustBuilt = false;
    // Renders again a turn after a new body was built, for the sections it left.
    QTimer m_restOfBody;
    std::shared_ptr<ScheduledCall> m_pollTimer;
    CenteredColumnScroll *m_scroll = nullptr;
    QPointer<AskBox> m_askBox;
};

template <typename Status, typename Thread, typename ThreadPage>
QCoro::Task<> PolledTabPage::refreshTab(
    ChatGatewayRunner runner, TabReads<Status, Thread, ThreadPage> reads, QString loadFailed,
    const char *what, bool *loading, std::optional<QString> *error,
    std::function<bool()> current,
    std::function<void(Status, QList<Thread>, QString, std::optional<ThreadPage>)> store)
{
    if (*loading)
        co_return;
    QPointer<PolledTabPage> self(this);
    const std::uint64_t started = m_generation;
    *loading = true;
    render();
    try {
        QCoro::Task<Status> reading =
            runGatewayOperation<Status>(runner, std::move(reads.status), loadFailed);
        Status status = co_await std::move(reading);
        QList<Thread> threads;
        if (self) {
            if (std::optional<GatewayOperation<QList<Thread>>> list = reads.list(status)) {
                QCoro::Task<QList<Thread>> listing =
                    runGatewayOperation<QList<Thread>>(runner, std::move(*list), loadFailed);
                threads = co_await std::move(listing);
            }
        }
        const QString threadId = self ? selectedThreadId() : QString();
        std::optional<ThreadPage> page;
        if (!threadId.isEmpty()) {
            QCoro::Task<ThreadPage> opening =
                runGatewayOperation<ThreadPage>(runner, reads.thread(threadId), loadFailed);
            page = co_await std::move(opening);
        }
        if (!self)
            co_return;
        if (started == m_generation && current()) {
            store(std::move(status), std::move(threads), threadId, std::move(page));
            error->reset();
        }
    } catch (const ControlPlaneException &failure) {
        if (self && started == m_generation)
            *error = failure.message();
    } catch (...) {
        ignoreFailure(what);
        if (self && started == m_generation)
            *error = loadFailed;
    }
    if (!self || started != m_generation)
        co_return;
    *loading = false;
    render();
}

template <typename ThreadPage>
QCoro::Task<> PolledTabPage::openThread(ChatGatewayRunner runner, QString threadId,
                                        GatewayOperation<ThreadPage> read,
                                        GatewayOperation<bool> markRead, bool unread,
                                        QString loadFailed, const char *what,
                                        std::optional<ThreadPage> *into,
                                        std::optional<QString> *error,
                                        std::function<void()> marked)
{
    QPointer<PolledTabPage> self(this);
    try {
        QCoro::Task<ThreadPage> opening =
            runGatewayOperation<ThreadPage>(runner, std::move(read), loadFailed);
        ThreadPage page = co_await std::move(opening);
        if (!self || selectedThreadId() != threadId)
            co_return;
        *into = std::move(page);
        render();
        if (!unread)
            co_return;
        QCoro::Task<bool> marking =
            runGatewayOperation<bool>(runner, std::move(markRead), loadFailed);
        co_await std::move(marking);
        if (self)
            marked();
    } catch (const ControlPlaneException &failure) {
        if (self) {
            *error = failure.message();
            render();
        }
    } catch (...) {
        ignoreFailure(what);
        if (self) {
            *error = loadFailed;
            render();
        }
    }
}

} // namespace orvo::mail_parts
