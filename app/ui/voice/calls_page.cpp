/*
 * Shows a bot's past calls as rows and, once a row is clicked, that call's details and transcript.
 * setInputs feeds the page; the load methods set state members and start coroutines, and showView
 * then redraws the view that m_selected chooses from that state. Each request carries the
 * generation, bot and connection marker it began with, and an answer that no longer matches them
 * is dropped before it touches any state. The call controller's change signal reloads the history
 * when its revision moves or a call finishes.
 */
#include "ui/voice/calls_page.h"

#include "core/ignored_failure.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/voice/voice_call_controller.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/voice/calls_format.h"
#include "ui/voice/transcript_entries.h"
#include "ui/voice/voice_metrics.h"
#include "ui/widgets/bot_avatar.h"
#include "ui/widgets/transient_notice.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace orvo {
namespace {

namespace cm = design::metrics::callsPage;

const QString kHistoryFailed = QStringLiteral("Could not load call history. Check the connection.");
const QString kOlderFailed = QStringLiteral("Could not load older calls. Try again.");
const QString kTranscriptFailed =
    QStringLiteral("Could not load this call transcript. Check the connection.");

// The button shows no text, so the label becomes both its tooltip and the name a screen reader
// speaks.
QToolButton *iconButton(const char *key, QStringView iconName, const QString &label,
                        QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(key));
    design::setVariant(button, design::Variant::iconButton);
    button->setIcon(
        design::icon(iconName, design::color(design::Role::muted), design::metrics::iconSize));
    button->setIconSize(QSize(design::metrics::iconSize, design::metrics::iconSize));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QPushButton *textButton(const char *key, const QString &label, QWidget *parent,
                        design::Variant variant = design::Variant::outlinedButton)
{
    auto *button = new QPushButton(label, parent);
    button->setObjectName(QString::fromLatin1(key));
    button->setAccessibleName(label);
    design::setVariant(button, variant);
    return button;
}

QLabel *iconLabel(QStringView name, int size, QWidget *parent,
                  design::Role role = design::Role::muted)
{
    auto *label = new QLabel(parent);
    label->setPixmap(design::icon(name, design::color(role), size).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// A bordered box with an icon, a sentence and an optional button.
QWidget *historyNotice(QStringView iconName, const QString &text, QWidget *parent,
                       QLabel **textOut = nullptr, QPushButton *button = nullptr)
{
    auto *box = new QWidget(parent);
    design::setVariant(box, design::Variant::panel);
    box->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    row->addWidget(iconLabel(iconName, design::metrics::iconSize, box));
    QLabel *label = design::textLabel(text, design::TextRole::bodyMedium, box);
    row->addWidget(label, 1);
    // The retry buttons are created without a parent because this box does not exist yet;
    // reparenting them here gives the box their ownership.
    if (button) {
        button->setParent(box);
        row->addWidget(button);
    }
    // For callers that leave the sentence empty now and fill it in when they know it, as the error
    // notices do.
    if (textOut)
        *textOut = label;
    return box;
}

// A small icon and a short grey line.
QWidget *stateNote(QStringView iconName, const QString &text, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(iconLabel(iconName, 16, box));
    row->addWidget(
        design::textLabel(text, design::TextRole::bodySmall, box, nullptr, design::Role::muted), 1);
    return box;
}

// The second line of a row. The destination is added for phone calls that have one, and the time
// is when the call was created, while the details card prefers the time it started.
QString startText(const BotVoiceSessionHistory &call)
{
    const QString when = calls_format::formatTimestamp(call.createdAt);
    if (call.kind == u"phone" && call.destination && !call.destination->isEmpty())
        return QStringLiteral("To ") + *call.destination + QStringLiteral(" · ") + when;
    return when;
}

// One call of the history: opened by a click, Space or Return.
class HistoryRow final : public QAbstractButton {
public:
    // The texts are worked out once and kept, so a row does not follow later changes to its call;
    // syncHistoryRows builds new rows when the list differs.
    HistoryRow(const BotVoiceSessionHistory &call, QWidget *parent)
        : QAbstractButton(parent), m_title(calls_format::callTitle(call)),
          m_subtitle(startText(call)),
          m_duration(call.durationSeconds ? calls_format::formatDuration(*call.durationSeconds)
                                          : QString()),
          m_phone(call.kind == u"phone")
    {
        setObjectName(QStringLiteral("call-history-") + call.sessionId);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // paintEvent draws everything by hand, so this joined text is what assistive tools get:
        // title, start and, when known, the length.
        QString name = m_title + QStringLiteral(", ") + m_subtitle;
        if (!m_duration.isEmpty())
            name += QStringLiteral(", ") + m_duration;
        setText(name);
        setAccessibleName(name);
    }

    // With the fixed vertical policy set above, 60 is the row's actual height; the width is a
    // starting point and expands.
    QSize sizeHint() const override { return {320, 60}; }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // The main Return key and the keypad's Enter click the row here; Space is left to the base
        // class, which also shows the pressed state.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A stroke is centred on its path, so the half-pixel inset keeps a one-pixel border inside
        // the widget and on whole pixels.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(
            QPen(design::color(hasFocus() ? design::Role::accent : design::Role::outline),
                 design::metrics::borderWidth));
        painter.setBrush(
            design::color(underMouse() ? design::Role::raisedSurface : design::Role::surface));
        painter.drawRoundedRect(frame, design::metrics::controlRadius,
                                design::metrics::controlRadius);
        const int icon = design::metrics::iconSize;
        painter.setFont(design::iconFont(icon));
        painter.setPen(design::color(design::Role::muted));
        painter.drawText(QRect(14, (height() - icon) / 2, icon, icon), Qt::AlignCenter,
                         design::iconGlyph(m_phone ? u"phone" : u"call"));
        painter.drawText(QRect(width() - 14 - icon, (height() - icon) / 2, icon, icon),
                         Qt::AlignCenter, design::iconGlyph(u"chevron_right"));
        // The right edge of the room left for text, 8 pixels before the chevron. With 20-pixel
        // icons in a row 320 wide, the chevron starts at 286 and this is 278; a length 40 wide is
        // drawn from 238 and moves the edge to 226, which leaves the title 180 pixels from 46 on.
        int right = width() - 22 - icon;
        if (!m_duration.isEmpty()) {
            // Liberation Sans draws its figures at one width, so lengths line up.
            const QFont figures = design::font(design::TextRole::bodyMedium);
            painter.setFont(figures);
            painter.setPen(design::color(design::Role::muted));
            const int w = QFontMetrics(figures).horizontalAdvance(m_duration);
            painter.drawText(QRect(right - w, 0, w, height()), Qt::AlignVCenter, m_duration);
            right -= w + 12;
        }
        const int left = 14 + icon + 12;
        QFont title = design::font(design::TextRole::bodyMedium);
        title.setBold(true);
        painter.setFont(title);
        painter.setPen(design::color(design::Role::text));
        // The clamp keeps a very narrow row from producing a negative width. In a row 60 high the
        // title sits on the bottom of 10 to 30 and the second line hangs from 32, so the two meet
        // around the middle.
        const QRect titleRect(left, 10, std::max(0, right - left), height() / 2 - 10);
        painter.drawText(
            titleRect, Qt::AlignLeft | Qt::AlignBottom,
            QFontMetrics(title).elidedText(m_title, Qt::ElideRight, titleRect.width()));
        const QFont small = design::font(design::TextRole::bodySmall);
        painter.setFont(small);
        painter.setPen(design::color(design::Role::muted));
        const QRect subRect(left, height() / 2 + 2, titleRect.width(), height() / 2 - 10);
        painter.drawText(
            subRect, Qt::AlignLeft | Qt::AlignTop,
            QFontMetrics(small).elidedText(m_subtitle, Qt::ElideRight, subRect.width()));
    }

    // paintEvent picks its fill from underMouse(), so entering and leaving must each ask for a
    // repaint or the highlight would lag behind the pointer.
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    QString m_title;
    QString m_subtitle;
    QString m_duration;
    bool m_phone;
};

QWidget *metadataLine(const QString &label, const QString &value, QWidget *parent)
{
    auto *line = new QWidget(parent);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QLabel *name =
        design::textLabel(label, design::TextRole::bodySmall, line, nullptr, design::Role::muted);
    // Every line is a layout of its own, so a shared label width is what lines up the values down
    // the card.
    name->setFixedWidth(cm::metadataLabelWidth);
    row->addWidget(name);
    QLabel *text = design::textLabel(value, design::TextRole::bodyMedium, line);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text, 1);
    return line;
}

// No controller counts as no call in progress.
bool isBusy(const VoiceCallController *controller)
{
    return controller && controller->isBusy();
}

} // namespace

CallsPage::CallsPage(QWidget *parent, Clock *clock) : QWidget(parent), m_clock(clock)
{
    // Needs m_clock, which the initialiser list has set by now, because the avatar of the empty
    // state is given it.
    buildViews();
}

CallsPage::~CallsPage()
{
    // Cut first, so that a change in the controller cannot reach the page while it is being torn
    // down. Suspended requests hold a QPointer and find out for themselves that the page is gone.
    QObject::disconnect(m_controllerConnection);
    ++m_historyGeneration;
    ++m_transcriptGeneration;
}

// A missing guard counts as one that does not hold: without it no history is requested and no
// answer is accepted.
bool CallsPage::guardHolds() const
{
    return m_inputs.sessionGuard && m_inputs.sessionGuard();
}

// Moves the page to another controller, or to none. The controller's present revision and busy
// state are taken as already seen, so attaching to it does not itself cause a reload;
// onCallChanged reacts to what differs from them later.
void CallsPage::watch(VoiceCallController *controller)
{
    QObject::disconnect(m_controllerConnection);
    if (controller) {
        m_controllerConnection =
            connect(controller, &VoiceCallController::changed, this, &CallsPage::onCallChanged);
        m_seenRevision = controller->historyRevision();
    }
    m_callWasBusy = isBusy(controller);
}

void CallsPage::setInputs(CallsPageInputs inputs)
{
    const bool first = !m_hasInputs;
    // The new inputs are in place before anything below runs, because watch, reset and the loaders
    // read m_inputs; the old ones are kept just to find out what changed.
    const CallsPageInputs old = std::exchange(m_inputs, std::move(inputs));
    m_hasInputs = true;
    if (first || old.controller != m_inputs.controller)
        watch(m_inputs.controller);
    const bool botChanged = first || old.bot.id != m_inputs.bot.id;
    const bool configuredChanged = first || old.configured != m_inputs.configured;
    // The marker is compared by pointer, so a new marker object means a new connection even if it
    // holds an equal number.
    const bool markerChanged = !first && old.connectionMarker != m_inputs.connectionMarker;
    if (!first && (botChanged || configuredChanged || markerChanged))
        reset();
    // A rename alone updates the empty state's words and avatar without loading anything.
    if (first || old.bot.name != m_inputs.bot.name) {
        m_emptyAvatar->setInputs({m_inputs.bot, cm::emptyAvatarSize, false, false, false});
        m_emptyTitle->setText(QStringLiteral("No calls with ") + m_inputs.bot.name +
                              QStringLiteral(" yet"));
        m_emptyText->setText(QStringLiteral("Start a call with the call button above, or ask ") +
                             m_inputs.bot.name + QStringLiteral(" to phone someone for you."));
    }
    // A hidden page whose bot changed has only been reset; it loads once shown turns true. Coming
    // back to the page with nothing else changed reloads too, but keeps the rows and any open
    // transcript in view meanwhile.
    const bool becameShown = m_inputs.shown && (first || !old.shown);
    if (m_inputs.shown && (botChanged || configuredChanged || becameShown || markerChanged))
        loadHistory();
    if (first || old.topInset != m_inputs.topInset)
        updateMargins();
    // Covers the paths that load nothing, such as a reset while hidden or a changed bot name.
    showView();
}

// Forgets everything that belonged to the former bot or connection. Raising both generations makes
// answers still on their way stale, and a stale answer leaves without clearing its loading flag,
// so the flags have to be cleared here.
void CallsPage::reset()
{
    ++m_historyGeneration;
    ++m_transcriptGeneration;
    m_sessions.clear();
    m_nextBefore.reset();
    m_historyError.reset();
    m_historyLoading = false;
    m_loadingOlder = false;
    clearTranscript();
}

// Clearing m_selected is what sends showView back to the history. The transcript generation is not
// raised here: both callers, reset and backToHistory, do that first.
void CallsPage::clearTranscript()
{
    m_selected.reset();
    m_transcript.reset();
    m_entryModel->clear();
    m_transcriptError.reset();
    m_transcriptUnavailable = false;
    m_transcriptLoading = false;
    m_loadingMore = false;
    m_refreshing = false;
}

// --- History ------------------------------------------------------------------------------------

bool CallsPage::historyAnswerIsCurrent(std::uint64_t generation, const QString &botId,
                                       const std::shared_ptr<const int> &marker) const
{
    // The generation catches a newer request, while the other checks catch inputs that changed
    // since. The request holds its own reference to the marker, so a later marker cannot reuse the
    // same address and pass for it.
    return generation == m_historyGeneration && botId == m_inputs.bot.id &&
           marker == m_inputs.connectionMarker && guardHolds();
}

void CallsPage::loadHistory()
{
    // Raised even when nothing will be requested, so that any earlier history answer, an older
    // page included, is dropped rather than mixed into the new list.
    const std::uint64_t generation = ++m_historyGeneration;
    if (!m_inputs.configured || !guardHolds() || !m_inputs.loadHistory) {
        m_historyError.reset();
        m_historyLoading = false;
        showView();
        return;
    }
    // m_sessions is left alone, so a reload keeps the present rows on screen until the new first
    // page replaces them.
    m_historyLoading = true;
    m_historyError.reset();
    m_loadingOlder = false;
    showView();
    runHistoryRequest(generation, m_inputs.bot.id, std::nullopt, m_inputs.connectionMarker);
}

void CallsPage::loadOlderHistory()
{
    // An empty m_nextBefore means there are no older calls to ask for, and the flag stops a second
    // click from requesting the same page again.
    if (!m_nextBefore || m_loadingOlder || !m_inputs.loadHistory)
        return;
    m_loadingOlder = true;
    showView();
    // Uses the current generation without raising it, so a full reload that starts meanwhile wins
    // and this page is dropped.
    runHistoryRequest(m_historyGeneration, m_inputs.bot.id, *m_nextBefore,
                      m_inputs.connectionMarker);
}

// One page of the history: the first (replacing the list) or the one before `before` (appended
// without repeating a session).
QCoro::Task<> CallsPage::runHistoryRequest(std::uint64_t generation, QString botId,
                                           std::optional<QString> before,
                                           std::shared_ptr<const int> marker)
{
    // The page can be destroyed while the request is suspended, so this has to be checked before
    // any member is read after the await. The arguments are taken by value for the same reason:
    // they live in the coroutine and not with the caller.
    const QPointer<CallsPage> self(this);
    std::optional<BotVoiceSessionHistoryPage> page;
    try {
        QCoro::Task<BotVoiceSessionHistoryPage> loading =
            m_inputs.loadHistory(botId, before, kHistoryPageSize);
        page = co_await std::move(loading);
    } catch (...) {
        // page stays empty after a failure, and that is how the code below recognises one.
        ignoreFailure(before ? "loading older calls" : "loading a bot's call history");
    }
    // The order matters: historyAnswerIsCurrent reads members, so the page must be known to exist
    // first. A stale answer leaves the loading flags as they are, since they may belong to a newer
    // request.
    if (!self || !historyAnswerIsCurrent(generation, botId, marker))
        co_return;
    if (!before) {
        m_historyLoading = false;
        // A failed reload keeps the old rows and the old m_nextBefore; updateHistoryView then
        // shows the error above the list.
        if (page) {
            m_sessions = page->sessions;
            m_nextBefore = page->nextBefore;
        } else {
            m_historyError = kHistoryFailed;
        }
        showView();
        co_return;
    }
    m_loadingOlder = false;
    if (!page) {
        // The list is still good here, so the failure is a passing notice and not m_historyError.
        // m_nextBefore is unchanged, so the button asks for the same page again.
        showTransientNotice(this, kOlderFailed, cm::noticeMillis, 24, m_clock);
        showView();
        co_return;
    }
    // Pages can overlap. With c3, c2 and c1 listed, a page of c1 and c0 adds just c0. Ids are also
    // recorded as they are added, which covers a repeat within the page.
    QSet<QString> seen;
    for (const BotVoiceSessionHistory &call : std::as_const(m_sessions))
        seen.insert(call.sessionId);
    for (const BotVoiceSessionHistory &call : page->sessions) {
        if (seen.contains(call.sessionId))
            continue;
        seen.insert(call.sessionId);
        m_sessions.append(call);
    }
    // Moves on even when every call of the page was a repeat; an empty value hides the button for
    // older calls.
    m_nextBefore = page->nextBefore;
    showView();
}

// --- Transcript ---------------------------------------------------------------------------------

void CallsPage::openTranscript(const BotVoiceSessionHistory &call)
{
    // Needed even when the same call is opened again: its session id would match, and only the
    // generation tells the earlier request's answer from the new one's.
    ++m_transcriptGeneration;
    m_selected = call;
    m_transcript.reset();
    m_entryModel->clear();
    m_transcriptError.reset();
    m_transcriptUnavailable = false;
    // Set before showView so that the first drawing shows the spinner and not the note that no
    // messages were captured.
    m_transcriptLoading = true;
    showView();
    requestTranscriptPage(call.sessionId, 0, false);
}

void CallsPage::backToHistory()
{
    // A page still being loaded for the closed call must not land in it if the user opens that
    // call again.
    ++m_transcriptGeneration;
    clearTranscript();
    showView();
}

void CallsPage::refreshTranscript()
{
    if (!m_selected || m_transcriptLoading || m_loadingMore || m_refreshing)
        return;
    // A transcript still being captured is continued: with nextSequence at 40, the request passes
    // 40 and the answer is merged into the list. Any other one, including a first load that failed
    // and is retried, starts again from 0 and replaces the list.
    if (m_transcript && m_transcript->captureStatus == u"live")
        requestTranscriptPage(m_selected->sessionId, m_transcript->nextSequence, true);
    else
        requestTranscriptPage(m_selected->sessionId, 0, false);
}

void CallsPage::loadMoreTranscript()
{
    // One transcript request runs at a time. Both kinds of append start from nextSequence, so a
    // second one started before the first is answered would fetch the same entries.
    if (!m_selected || !m_transcript || !m_transcript->hasMore || m_transcriptLoading ||
        m_loadingMore || m_refreshing)
        return;
    requestTranscriptPage(m_selected->sessionId, m_transcript->nextSequence, true, true);
}

// Turns the two arguments into one of three flags: no append is a load, append with loadingMore is
// a further page, and append alone is a live refresh. Each disables the refresh button, but only
// the load can bring up the spinner and only the further page changes the text of the load button.
// The last error is cleared, which brings a transcript kept from before back into view.
void CallsPage::requestTranscriptPage(QString sessionId, std::int64_t afterSequence, bool append,
                                      bool loadingMore)
{
    m_transcriptError.reset();
    m_transcriptLoading = !append;
    m_loadingMore = loadingMore;
    m_refreshing = append && !loadingMore;
    showView();
    if (!m_inputs.loadTranscript)
        return;
    // The generation is passed on and not raised, because a further page belongs to the same
    // opened call; opening, closing and resetting are what raise it.
    runTranscriptPage(std::move(sessionId), afterSequence, append, m_inputs.bot.id,
                      m_transcriptGeneration, m_inputs.connectionMarker);
}

bool CallsPage::transcriptRequestIsCurrent(std::uint64_t generation, const QString &sessionId,
                                           const QString &botId,
                                           const std::shared_ptr<const int> &marker) const
{
    // Besides the checks made for the history, the call must still be the selected one.
    return generation == m_transcriptGeneration && m_selected &&
           m_selected->sessionId == sessionId && botId == m_inputs.bot.id &&
           marker == m_inputs.connectionMarker && guardHolds();
}

QCoro::Task<> CallsPage::runTranscriptPage(QString sessionId, std::int64_t afterSequence,
                                           bool append, QString botId, std::uint64_t generation,
                                           std::shared_ptr<const int> marker)
{
    const QPointer<CallsPage> self(this);
    std::optional<VoiceSessionTranscriptPage> page;
    // Kept and examined after the check below, so that a failure of a request nobody waits for any
    // more neither shows an error nor is reported.
    std::exception_ptr failure;
    try {
        QCoro::Task<VoiceSessionTranscriptPage> loading =
            m_inputs.loadTranscript(sessionId, afterSequence, kTranscriptPageSize);
        page = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    // As with the history, the page's existence is checked before its members are read.
    if (!self || !transcriptRequestIsCurrent(generation, sessionId, botId, marker))
        co_return;
    m_transcriptLoading = false;
    m_loadingMore = false;
    m_refreshing = false;
    // The answer is expected to name its session in lower case: a request for "AB-1" is matched by
    // "ab-1". A page for any other session is treated as a failed load and its entries are not
    // used.
    if (page && page->sessionId != sessionId.toLower()) {
        m_transcriptError = kTranscriptFailed;
    } else if (page) {
        VoiceSessionTranscriptPage merged = std::move(*page);
        // The entries go to the model apart from the rest of the page. What remains in merged,
        // such as the capture status, nextSequence and hasMore, replaces the old values.
        const QList<VoiceSessionTranscriptEntry> incoming = std::exchange(merged.entries, {});
        const bool appending = append && m_transcript;
        // QList copies share their storage until one is changed, so letting go of the transcript's
        // copy first can spare the merge a deep copy of a long list.
        if (m_transcript)
            m_transcript->entries = {};
        // The names are set before the entries so that new rows do not first appear under another
        // call's speakers.
        updateSpeakers();
        if (appending)
            m_entryModel->mergePage(incoming);
        else
            m_entryModel->setEntries(incoming);
        // Takes back the whole list, earlier pages included, so m_transcript holds more than the
        // last page whenever one was appended.
        merged.entries = m_entryModel->entries();
        m_transcript = std::move(merged);
        m_transcriptUnavailable = m_transcript->captureStatus == u"unavailable";
    } else {
        try {
            // page is empty only when the block above threw, so failure is never null here.
            // Rethrowing it lets the handlers tell the status codes apart.
            std::rethrow_exception(failure);
        } catch (const ControlPlaneException &error) {
            // Not found means the call has no transcript, which is an answer and not an error: the
            // page says so and offers no Retry.
            if (error.statusCode() == 404) {
                m_transcriptUnavailable = true;
            } else {
                m_transcriptUnavailable = false;
                // m_transcript is kept, though updateDetailsView hides its entries while the error
                // shows. Retry clears the error and goes through refreshTranscript, so a live
                // transcript carries on from where it stopped.
                m_transcriptError = kTranscriptFailed;
                ignoreFailure("loading a call transcript");
            }
        } catch (...) {
            m_transcriptError = kTranscriptFailed;
            ignoreFailure("loading a call transcript");
        }
    }
    showView();
}

// --- The controller -----------------------------------------------------------------------------

void CallsPage::onCallChanged()
{
    VoiceCallController *controller = m_inputs.controller;
    if (!controller)
        return;
    // The revision is noted even while the page is hidden; nothing is lost, because becoming shown
    // loads the history anyway.
    if (controller->historyRevision() != m_seenRevision) {
        m_seenRevision = controller->historyRevision();
        if (m_inputs.shown)
            loadHistory();
    }
    const bool busy = controller->isBusy();
    // Reacts to the step from busy to idle, when a finished call may have joined the history. If
    // the revision moved in the same signal, both loads start and the second makes the first
    // stale.
    if (m_callWasBusy && !busy && m_inputs.shown)
        loadHistory();
    m_callWasBusy = busy;
}

// --- Views --------------------------------------------------------------------------------------

void CallsPage::buildViews()
{
    // Builds every widget of both views once. Afterwards the update methods change visibility,
    // text and enabled state; the history rows and the lines of the details card are the parts
    // that are created again.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_switcher = new QStackedWidget(this);
    m_switcher->setObjectName(QStringLiteral("calls-content-switcher"));
    outer->addWidget(m_switcher);

    // History: the page scrolls as a whole.
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_column = new QWidget;
    auto *centre = new QHBoxLayout(m_column);
    m_historyView = new QWidget;
    m_historyView->setObjectName(QStringLiteral("call-history"));
    m_historyView->setMaximumWidth(cm::maxContentWidth);
    // The stretches of 1, 100 and 1 give the view nearly all the width until it reaches its
    // maximum; from there the spare room goes evenly to both sides and centres it.
    centre->addStretch(1);
    centre->addWidget(m_historyView, 100);
    centre->addStretch(1);
    m_scroll->setWidget(m_column);
    auto *history = new QVBoxLayout(m_historyView);
    history->setContentsMargins(0, 0, 0, 0);
    history->setSpacing(cm::rowGap);
    auto *heading = new QHBoxLayout;
    heading->addWidget(design::textLabel(QStringLiteral("Recent calls"),
                                         design::TextRole::titleMedium, m_historyView),
                       1);
    m_historyRefresh = iconButton("calls-history-refresh", u"refresh",
                                  QStringLiteral("Refresh call history"), m_historyView);
    connect(m_historyRefresh, &QToolButton::clicked, this, [this] { loadHistory(); });
    heading->addWidget(m_historyRefresh);
    history->addLayout(heading);
    m_notConfigured = historyNotice(
        u"cloud_off", QStringLiteral("Connect to Orvo to view call history."), m_historyView);
    history->addWidget(m_notConfigured);
    m_historyProgress = design::thinProgressBar(m_historyView, "calls-history-progress");
    history->addWidget(m_historyProgress);
    m_historyRetry = textButton("calls-history-retry", QStringLiteral("Retry"), nullptr);
    connect(m_historyRetry, &QPushButton::clicked, this, [this] { loadHistory(); });
    // The sentence stays empty until updateHistoryView copies m_historyError into the label
    // returned here.
    m_historyErrorNotice = historyNotice(u"signal_wifi_off", QString(), m_historyView,
                                         &m_historyErrorText, m_historyRetry);
    history->addWidget(m_historyErrorNotice);

    m_emptyState = new QWidget(m_historyView);
    m_emptyState->setObjectName(QStringLiteral("calls-empty-state"));
    auto *empty = new QVBoxLayout(m_emptyState);
    empty->setContentsMargins(0, 40, 0, 40);
    empty->setSpacing(10);
    m_emptyAvatar = new BotAvatar(m_emptyState, m_clock);
    empty->addWidget(m_emptyAvatar, 0, Qt::AlignHCenter);
    empty->addWidget(iconLabel(u"call", design::metrics::iconSize, m_emptyState), 0,
                     Qt::AlignHCenter);
    m_emptyTitle = design::textLabel(QString(), design::TextRole::titleMedium, m_emptyState);
    m_emptyTitle->setAlignment(Qt::AlignHCenter);
    m_emptyText = design::textLabel(QString(), design::TextRole::bodyMedium, m_emptyState, nullptr,
                                    design::Role::muted);
    m_emptyText->setAlignment(Qt::AlignHCenter);
    empty->addWidget(m_emptyTitle);
    empty->addWidget(m_emptyText);
    history->addWidget(m_emptyState);

    // The rows have a box of their own so that the list can be hidden as a whole without touching
    // the rows.
    m_rowsBox = new QWidget(m_historyView);
    m_rows = new QVBoxLayout(m_rowsBox);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(cm::rowGap);
    history->addWidget(m_rowsBox);
    m_loadOlder = textButton("calls-load-older", QStringLiteral("Load older calls"), m_historyView,
                             design::Variant::textButton);
    m_loadOlder->setIcon(design::icon(u"expand_more", design::color(design::Role::muted),
                                      design::metrics::iconSize));
    connect(m_loadOlder, &QPushButton::clicked, this, [this] { loadOlderHistory(); });
    history->addWidget(m_loadOlder, 0, Qt::AlignHCenter);
    history->addStretch(1);
    m_switcher->addWidget(m_scroll);

    // Details: the call's card and notes stay in place and the transcript's list scrolls, so
    // that only the rows in view are laid out and drawn however long the call ran.
    m_detailsPage = new QWidget;
    auto *detailsCentre = new QHBoxLayout(m_detailsPage);
    m_detailsView = new QWidget;
    m_detailsView->setMaximumWidth(cm::maxContentWidth);
    detailsCentre->addStretch(1);
    detailsCentre->addWidget(m_detailsView, 100);
    detailsCentre->addStretch(1);
    auto *details = new QVBoxLayout(m_detailsView);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(cm::rowGap);
    auto *detailsHeading = new QHBoxLayout;
    m_back = iconButton("call-transcript-back", u"arrow_back", QStringLiteral("Back to calls"),
                        m_detailsView);
    connect(m_back, &QToolButton::clicked, this, [this] { backToHistory(); });
    detailsHeading->addWidget(m_back);
    detailsHeading->addWidget(design::textLabel(QStringLiteral("Call transcript"),
                                                design::TextRole::titleMedium, m_detailsView),
                              1);
    m_transcriptRefresh = iconButton("call-transcript-refresh", u"refresh",
                                     QStringLiteral("Refresh transcript"), m_detailsView);
    connect(m_transcriptRefresh, &QToolButton::clicked, this, [this] { refreshTranscript(); });
    detailsHeading->addWidget(m_transcriptRefresh);
    details->addLayout(detailsHeading);
    m_metadata = new QWidget(m_detailsView);
    m_metadata->setObjectName(QStringLiteral("call-transcript-metadata"));
    design::setVariant(m_metadata, design::Variant::card);
    m_metadata->setAttribute(Qt::WA_StyledBackground);
    m_metadataLayout = new QVBoxLayout(m_metadata);
    m_metadataLayout->setContentsMargins(16, 14, 16, 14);
    details->addWidget(m_metadata);
    m_transcriptSpinner =
        new design::ProgressIndicator(design::metrics::pageSpinnerSize, m_detailsView);
    details->addWidget(m_transcriptSpinner, 0, Qt::AlignHCenter);
    m_transcriptRetry = textButton("call-transcript-retry", QStringLiteral("Retry"), nullptr);
    connect(m_transcriptRetry, &QPushButton::clicked, this, [this] { refreshTranscript(); });
    // Retry shares refreshTranscript with the refresh button, which decides whether to continue or
    // start over.
    m_transcriptErrorNotice = historyNotice(u"signal_wifi_off", QString(), m_detailsView,
                                            &m_transcriptErrorText, m_transcriptRetry);
    details->addWidget(m_transcriptErrorNotice);
    m_unavailableNotice = historyNotice(
        u"notes", QStringLiteral("A transcript is not available for this call."), m_detailsView);
    details->addWidget(m_unavailableNotice);
    m_autoNote =
        stateNote(u"auto_awesome",
                  QStringLiteral("Automatically transcribed. Review for accuracy."), m_detailsView);
    m_liveNote = stateNote(
        u"fiber_manual_record",
        QStringLiteral(
            "This transcript is still being captured. Refresh to check for new messages."),
        m_detailsView);
    m_partialNote =
        stateNote(u"info", QStringLiteral("This transcript is incomplete."), m_detailsView);
    details->addWidget(m_autoNote);
    details->addWidget(m_liveNote);
    details->addWidget(m_partialNote);
    // Its sentence depends on the capture status, so updateDetailsView supplies it.
    m_noEntriesNotice = historyNotice(u"notes", QString(), m_detailsView, &m_noEntriesText);
    details->addWidget(m_noEntriesNotice);
    m_entryModel = new TranscriptEntriesModel(this);
    m_entryList = new TranscriptListView(m_detailsView);
    m_entryList->setModel(m_entryModel);
    details->addWidget(m_entryList, 1);
    m_loadMore = textButton("call-transcript-load-more", QStringLiteral("Load earlier messages"),
                            m_detailsView, design::Variant::textButton);
    m_loadMore->setIcon(design::icon(u"expand_more", design::color(design::Role::muted),
                                     design::metrics::iconSize));
    connect(m_loadMore, &QPushButton::clicked, this, [this] { loadMoreTranscript(); });
    details->addWidget(m_loadMore, 0, Qt::AlignHCenter);
    // Takes the room only while the list is hidden.
    details->addStretch(0);
    m_detailsScroll = new QScrollArea;
    m_detailsScroll->setFrameShape(QFrame::NoFrame);
    m_detailsScroll->setWidgetResizable(true);
    // The page is resized to the viewport, so the transcript list normally does the scrolling;
    // this outer area scrolls when the window is too low for the parts above the list.
    m_detailsScroll->setWidget(m_detailsPage);
    m_switcher->addWidget(m_detailsScroll);
    // Comes last because it sets the margins on the layouts of both m_column and m_detailsPage,
    // which must exist by then.
    updateMargins();
}

// Sets both pages, including the hidden one, so that switching views does not shift the content.
// The side margin depends on the page's own width, which is why resizeEvent calls this too.
void CallsPage::updateMargins()
{
    const int side = width() >= cm::wideBreakpoint ? cm::wideSideMargin : cm::narrowSideMargin;
    for (QWidget *page : {m_column, m_detailsPage})
        page->layout()->setContentsMargins(side, m_inputs.topInset + cm::topMargin, side,
                                           cm::bottomMargin);
}

void CallsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateMargins();
}

// The one place that turns state into what is seen; methods change the members first and then call
// this. It is cheap to call often, since the view is switched and faded only when m_selected
// appears or goes away.
void CallsPage::showView()
{
    const bool details = m_selected.has_value();
    if (details != m_showingDetails) {
        m_showingDetails = details;
        QWidget *shown = details ? m_detailsView : m_historyView;
        m_switcher->setCurrentWidget(details ? m_detailsScroll : m_scroll);
        // The new view fades in; the effect goes once it is opaque so that it costs nothing.
        auto *effect = new QGraphicsOpacityEffect(shown);
        // The widget owns its effect and deletes the one it had, so switching back during a fade
        // starts cleanly.
        shown->setGraphicsEffect(effect);
        // Being a child of the effect, the animation goes when the effect does, and a replaced
        // fade cannot finish later and remove its successor.
        auto *fade = new QPropertyAnimation(effect, "opacity", effect);
        fade->setDuration(cm::fadeMillis);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setEasingCurve(QEasingCurve::OutCubic);
        connect(fade, &QPropertyAnimation::finished, shown,
                [shown] { shown->setGraphicsEffect(nullptr); });
        fade->start();
    }
    if (details)
        updateDetailsView();
    else
        updateHistoryView();
}

void CallsPage::updateHistoryView()
{
    // Exactly one of notConfigured, loadingEmpty, errorEmpty, emptyState and list is true.
    // Reloading with three calls present, for example, is list: the rows stay, the progress bar
    // stays hidden and the refresh button is disabled.
    const bool empty = m_sessions.isEmpty();
    const bool notConfigured = !m_inputs.configured;
    const bool loadingEmpty = !notConfigured && m_historyLoading && empty;
    const bool errorEmpty = !notConfigured && !loadingEmpty && m_historyError && empty;
    const bool emptyState = !notConfigured && !loadingEmpty && !errorEmpty && empty;
    const bool list = !notConfigured && !empty;
    m_historyRefresh->setEnabled(!m_historyLoading);
    m_notConfigured->setVisible(notConfigured);
    m_historyProgress->setVisible(loadingEmpty);
    // Unlike the other notices, the error can also stand above a list, when a reload failed and
    // the old rows were kept.
    m_historyErrorNotice->setVisible(errorEmpty || (list && m_historyError));
    if (m_historyError)
        m_historyErrorText->setText(*m_historyError);
    m_historyRetry->setEnabled(errorEmpty || !m_historyLoading);
    m_emptyState->setVisible(emptyState);
    m_rowsBox->setVisible(list);
    if (list)
        syncHistoryRows();
    m_loadOlder->setVisible(list && m_nextBefore);
    m_loadOlder->setEnabled(!m_loadingOlder);
    const QString older =
        m_loadingOlder ? QStringLiteral("Loading calls…") : QStringLiteral("Load older calls");
    m_loadOlder->setText(older);
    m_loadOlder->setAccessibleName(older);
}

// Brings the row widgets in line with m_sessions. It runs on each history update, so an unchanged
// list returns at once, and an older page adds rows without rebuilding those that may have the
// focus.
void CallsPage::syncHistoryRows()
{
    if (m_rowsShown == m_sessions)
        return;
    // The size test has to come first: std::equal walks m_sessions for as many calls as are shown
    // and would run past its end if it were shorter. Going from a, b to a, b, c adds one row;
    // going to x, a, b rebuilds all three.
    const bool appended = m_rowsShown.size() <= m_sessions.size() &&
                          std::equal(m_rowsShown.cbegin(), m_rowsShown.cend(), m_sessions.cbegin());
    if (!appended) {
        // Deletion waits for the event loop, so a row whose own event is still being handled is
        // not destroyed under it.
        for (QAbstractButton *row : std::as_const(m_rowWidgets))
            row->deleteLater();
        m_rowWidgets.clear();
        m_rowsShown.clear();
    }
    // After a rebuild m_rowsShown is empty and the loop starts at 0; otherwise it starts at the
    // first new call.
    for (qsizetype i = m_rowsShown.size(); i < m_sessions.size(); ++i) {
        // A copy, captured by the click handler, because m_sessions may have been replaced by the
        // time the row is clicked.
        const BotVoiceSessionHistory call = m_sessions[i];
        auto *row = new HistoryRow(call, m_rowsBox);
        connect(row, &QAbstractButton::clicked, this, [this, call] { openTranscript(call); });
        m_rows->addWidget(row);
        m_rowWidgets.append(row);
    }
    m_rowsShown = m_sessions;
}

void CallsPage::updateDetailsView()
{
    const bool busy = m_transcriptLoading || m_loadingMore || m_refreshing;
    m_transcriptRefresh->setEnabled(!busy);
    if (m_selected) {
        m_detailsView->setObjectName(QStringLiteral("call-transcript-") + m_selected->sessionId);
        // The card is rebuilt for each call; its lines are few.
        if (m_metadata->property("sessionId").toString() != m_selected->sessionId) {
            // Remembers which call the card was built for, so that updates for the same call leave
            // its lines, and any text selected in them, alone.
            m_metadata->setProperty("sessionId", m_selected->sessionId);
            // takeAt hands over the layout item but not the widget behind it, so both have to be
            // disposed of. The heading is a layout within the layout and needs the same for its
            // own items, or its labels would stay on the card.
            while (QLayoutItem *item = m_metadataLayout->takeAt(0)) {
                if (QWidget *widget = item->widget())
                    widget->deleteLater();
                else if (QLayout *layout = item->layout())
                    while (QLayoutItem *inner = layout->takeAt(0)) {
                        if (inner->widget())
                            inner->widget()->deleteLater();
                        delete inner;
                    }
                delete item;
            }
            const BotVoiceSessionHistory &call = *m_selected;
            const bool phone = call.kind == u"phone";
            auto *heading = new QHBoxLayout;
            heading->addWidget(
                iconLabel(phone ? u"phone" : u"call", design::metrics::iconSize, m_metadata));
            heading->addWidget(design::textLabel(phone ? QStringLiteral("Phone call")
                                                       : QStringLiteral("Voice call"),
                                                 design::TextRole::titleSmall, m_metadata),
                               1);
            heading->addWidget(design::textLabel(calls_format::callTitle(call),
                                                 design::TextRole::bodyMedium, m_metadata, nullptr,
                                                 design::Role::muted));
            m_metadataLayout->addLayout(heading);
            // A call that never started has no startedAt and shows when it was created.
            m_metadataLayout->addWidget(
                metadataLine(QStringLiteral("Started"),
                             calls_format::formatTimestamp(call.startedAt.value_or(call.createdAt)),
                             m_metadata));
            if (call.endedAt)
                m_metadataLayout->addWidget(
                    metadataLine(QStringLiteral("Ended"),
                                 calls_format::formatTimestamp(*call.endedAt), m_metadata));
            if (call.durationSeconds)
                m_metadataLayout->addWidget(
                    metadataLine(QStringLiteral("Duration"),
                                 calls_format::formatDuration(*call.durationSeconds), m_metadata));
            if (phone && call.destination && !call.destination->isEmpty())
                m_metadataLayout->addWidget(
                    metadataLine(QStringLiteral("Recipient"), *call.destination, m_metadata));
            if (phone && call.callerNumber && !call.callerNumber->isEmpty())
                m_metadataLayout->addWidget(
                    metadataLine(QStringLiteral("Caller ID"), *call.callerNumber, m_metadata));
            if (call.purpose && !call.purpose->isEmpty())
                m_metadataLayout->addWidget(
                    metadataLine(QStringLiteral("Purpose"), *call.purpose, m_metadata));
        }
    }
    // Without a transcript this is empty and matches none of the statuses compared below.
    const QString capture = m_transcript ? m_transcript->captureStatus : QString();
    // Spinner, error, unavailable and body exclude each other, in that order of precedence.
    // Reloading a transcript already on screen shows no spinner, because m_transcript is present,
    // so its entries stay until the answer comes.
    const bool spinner = m_transcriptLoading && !m_transcript;
    const bool error = !spinner && m_transcriptError.has_value();
    const bool unavailable =
        !spinner && !error && (m_transcriptUnavailable || capture == u"unavailable");
    const bool body = !spinner && !error && !unavailable;
    const bool hasEntries = m_transcript && m_entryModel->rowCount() > 0;
    m_transcriptSpinner->setVisible(spinner);
    m_transcriptErrorNotice->setVisible(error);
    if (m_transcriptError)
        m_transcriptErrorText->setText(*m_transcriptError);
    m_transcriptRetry->setEnabled(!m_transcriptLoading);
    m_unavailableNotice->setVisible(unavailable);
    m_autoNote->setVisible(body && m_transcript);
    m_liveNote->setVisible(body && capture == u"live");
    m_partialNote->setVisible(body && capture == u"partial");
    // Stands in for the list when the load succeeded but brought no entries.
    m_noEntriesNotice->setVisible(body && !hasEntries);
    m_noEntriesText->setText(capture == u"live"
                                 ? QStringLiteral("No transcript messages yet.")
                                 : QStringLiteral("No transcript messages were captured."));
    // Repeated here because a changed bot name reaches an open transcript through showView and not
    // through a new page.
    updateSpeakers();
    m_entryList->setVisible(body && hasEntries);
    // hasEntries already implies a transcript, so m_transcript is dereferenced only when there is
    // one.
    m_loadMore->setVisible(body && hasEntries && m_transcript->hasMore);
    m_loadMore->setEnabled(!m_loadingMore);
    const QString more = m_loadingMore ? QStringLiteral("Loading messages…")
                                       : QStringLiteral("Load earlier messages");
    m_loadMore->setText(more);
    m_loadMore->setAccessibleName(more);
}

// The assistant is the bot; the other side is the user, or the person phoned.
void CallsPage::updateSpeakers()
{
    const bool phone = m_selected && m_selected->kind == u"phone";
    m_entryModel->setSpeakers(m_inputs.bot.name,
                              phone ? QStringLiteral("Recipient") : QStringLiteral("You"));
}

} // namespace orvo
