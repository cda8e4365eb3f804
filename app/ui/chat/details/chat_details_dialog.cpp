/*
 * Shows the details of a chat as a sheet that slides in from the right over a dimmed window, and
 * hands callers a task that ends when it closes. showChatDetails creates the widget, the
 * constructor builds the sheet and starts the slide, and dismiss() is the common way out, after
 * which the object deletes itself. A chat with one bot gets tabs that are rebuilt on each switch;
 * others get a member list. The model-profile area is driven by shared state (busy, error,
 * profiles, assignment, effort): the coroutines change that state, then call refreshModelArea to
 * redraw from it. m_closing makes late answers drop out.
 */
#include "ui/chat/details/chat_details_dialog.h"

#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "ui/bot_cards/bot_autonomy_card.h"
#include "ui/bot_cards/bot_mail_address_card.h"
#include "ui/bot_cards/bot_phone_number_card.h"
#include "ui/bot_cards/bot_system_section.h"
#include "ui/chat/chat_panel_inputs.h"
#include "ui/chat/details/connectors_dialog.h"
#include "ui/chat/details/details_metrics.h"
#include "ui/chat/details/details_parts.h"
#include "ui/chat/details/saved_skills_dialog.h"
#include "ui/chat/details/teaching_drafts_dialog.h"
#include "ui/chat/timeline/chat_frame_views.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/motion_settings.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/home/frame/elided_label.h"
#include "ui/home/home_tasks.h"
#include "ui/memory/memory_dialog.h"
#include "ui/peer_activity/peer_activity_dialog.h"
#include "ui/widgets/bot_avatar.h"
#include "ui/widgets/reasoning_effort_selector.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>

namespace orvo {
namespace {

namespace cdm = chat_details::metrics;

// The tab that every sheet opens on, for as long as the program runs.
int gRememberedDetailsTab = ChatDetailsDialog::overview;

QString profileStatusSentence(const BotModelProfileAssignment &assignment)
{
    // Whether the default is in use is decided first, because the same available flag then speaks
    // of the account's default model in one case and of the bot's own profile in the other.
    if (assignment.isDefault)
        return assignment.available
                   ? QStringLiteral("Using the default model for this account.")
                   : QStringLiteral("No available default model is configured yet.");
    return assignment.available
               ? QStringLiteral("This teammate uses its assigned model profile.")
               : QStringLiteral("The assigned profile is unavailable. Choose another profile or "
                                "use the default model.");
}

QLabel *detailsPlain(const QString &text, design::TextRole role, QWidget *parent,
                     const QString &key = QString())
{
    auto *label = new QLabel(text, parent);
    if (!key.isEmpty())
        label->setObjectName(key);
    // Descriptions and instructions are free text, so the label must not interpret anything in
    // them that looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    design::applyTextStyle(label, role);
    return label;
}

// The description in at most three lines of `width`, broken at spaces where it can be, the last
// one ending in an ellipsis when more is left.
QString detailsDescriptionLines(const QString &description, const QFontMetrics &metrics, int width)
{
    // What three lines can show is far less than this; a longer text is not measured whole.
    QString rest = description.left(4000).simplified();
    // simplified() has already turned line breaks and runs of spaces into single spaces, so the
    // only breaks in the result are the ones made here.
    QStringList lines;
    while (!rest.isEmpty() && lines.size() < cdm::descriptionLines) {
        // The last permitted line receives everything that is left and lets elidedText shorten it.
        // A text that runs out earlier ends the loop without an ellipsis.
        if (lines.size() == cdm::descriptionLines - 1) {
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        // A binary search for the longest prefix that fits. For "alpha beta gamma" with room for 8
        // characters it tries 8 (fits), 12, 10 and 9 (too wide) and ends with fit at 8.
        int fit = 0;
        int low = 1;
        int high = int(rest.size());
        while (low <= high) {
            const int middle = (low + high) / 2;
            if (metrics.horizontalAdvance(rest.left(middle)) <= width) {
                fit = middle;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        // At least one character is taken even if none fits, so each pass shortens the rest.
        fit = std::max(fit, 1);
        if (fit < rest.size()) {
            // The search for a space includes the character just after the prefix, so a word that
            // ends exactly at the edge stays whole. In "alpha beta gamma" a fit of 10 finds the
            // space at index 10 and keeps "alpha beta", while a fit of 8 goes back to index 5 and
            // keeps "alpha". Without a space the word itself is cut.
            const int space = int(rest.left(fit + 1).lastIndexOf(QLatin1Char(' ')));
            if (space > 0)
                fit = space;
        }
        lines.append(rest.left(fit).trimmed());
        rest = rest.mid(fit).trimmed();
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The order matters here: the sheet must exist before placeSheet can move it, and the slide before
// anything can call dismiss(). The profile load comes last because it redraws part of the finished
// sheet before its first wait.
ChatDetailsDialog::ChatDetailsDialog(ChatDetailsInputs inputs, QWidget *window)
    : QWidget(window), m_inputs(std::move(inputs)), m_effort(kInheritReasoningEffort)
{
    setObjectName(QStringLiteral("chat-details-barrier"));
    setAccessibleName(QStringLiteral("Chat details"));
    setAttribute(Qt::WA_StyledBackground, false);
    setFocusPolicy(Qt::StrongFocus);
    // The barrier is a child widget that covers the window, so it has to follow the window's size
    // itself; eventFilter does that.
    if (window) {
        setGeometry(window->rect());
        window->installEventFilter(this);
    }
    buildSheet();
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(cdm::slideMillis);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { placeSheet(value.toDouble()); });
    // The one animation serves opening and closing. Its end means teardown only when dismiss() has
    // set m_closing; after the opening slide there is nothing to do.
    connect(m_slide, &QVariantAnimation::finished, this, [this] {
        if (!m_closing)
            return;
        hide();
        m_closedSignal.complete(true);
        deleteLater();
    });
    // An offset of 0 is the resting place and a full sheet width lies just outside the right edge.
    // With reduced motion the sheet starts at rest and the animation is not run.
    const bool still = design::MotionSettings::instance().reducedMotion();
    placeSheet(still ? 0 : cdm::sheetWidth);
    raise();
    show();
    // Focus moves into the sheet right away, so that Escape and Tab are handled here and not by
    // the widget that had the focus underneath.
    m_sheet->setFocus(Qt::OtherFocusReason);
    if (!still) {
        m_slide->setStartValue(double(cdm::sheetWidth));
        m_slide->setEndValue(0.0);
        m_slide->start();
    }
    // The sheet lies over the window, not the home: it goes when the signed-in session ends.
    if (m_inputs.registry) {
        QPointer<ChatDetailsDialog> self(this);
        // The registry may call back after the sheet has gone, hence the guarded pointer. The zero
        // timer puts the dismissal off until the event loop runs again, so dialogs are not
        // rejected in the middle of the registry's call, and the timer is dropped if the sheet is
        // destroyed first.
        m_untrack = m_inputs.registry->track([self] {
            if (!self)
                return;
            QTimer::singleShot(0, self.data(), [self] {
                if (self)
                    self->dismiss();
            });
        });
    }
    // Groups and chats without a bot have no model area, so nothing is loaded for them. The load
    // starts whichever tab is showing, and the Overview tab finds the result when it is opened.
    if (m_inputs.bot && !m_inputs.group && !m_closing)
        home_tasks::detach(loadProfile(m_inputs.bot->id), "loading a teammate's model profile");
}

ChatDetailsDialog::~ChatDetailsDialog()
{
    // The registry's entry is withdrawn before the object goes. The close signal is completed here
    // as well, for a sheet that is destroyed together with its window and never went through
    // dismiss().
    if (m_untrack)
        m_untrack();
    m_closedSignal.complete(true);
}

int ChatDetailsDialog::rememberedTab()
{
    return gRememberedDetailsTab;
}

void ChatDetailsDialog::setRememberedTab(int tab)
{
    gRememberedDetailsTab = tab;
}

void ChatDetailsDialog::dismiss()
{
    // Repeated calls are harmless: the button, the barrier, Escape and the registry can all ask
    // for the same close. The flag is set before anything else, so code that runs while the
    // dialogs below are rejected already sees the sheet as closing.
    if (m_closing)
        return;
    m_closing = true;
    // A modal question or review over the sheet goes with it.
    for (QDialog *dialog : window()->findChildren<QDialog *>()) {
        // The search covers every dialog below the window at any depth, and hidden ones are left
        // alone. Rejecting lets each end as cancelled.
        if (dialog->isVisible())
            dialog->reject();
    }
    // Without a slide to wait for, the steps of the animation's finished handler are done here
    // directly. The two places must stay alike.
    if (design::MotionSettings::instance().reducedMotion() || !isVisible()) {
        m_slide->stop();
        hide();
        m_closedSignal.complete(true);
        deleteLater();
        return;
    }
    // An opening slide may still be running, so the way out starts from the current offset. With a
    // sheet 400 wide, dismissed while 150 is still to go, it runs from 150 to 400 and does not
    // jump.
    m_slide->stop();
    m_slide->setStartValue(m_offset);
    m_slide->setEndValue(double(cdm::sheetWidth));
    m_slide->start();
}

void ChatDetailsDialog::closeThenEdit()
{
    // The callback is copied because it may keep running after the sheet has been deleted.
    // dismiss() has to come first: it rejects every visible dialog under the window, which would
    // include an editor that was already open.
    const std::function<void()> edit = m_inputs.callbacks.onEditBot;
    dismiss();
    if (edit)
        edit();
}

void ChatDetailsDialog::closeTopmostRoute()
{
    // Serves the skill sections, which ask for their topmost layer to close. A modal dialog whose
    // parent is this window is that layer; without one, it is the sheet itself.
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (dialog && dialog->parentWidget() == window()) {
        dialog->reject();
        return;
    }
    dismiss();
}

void ChatDetailsDialog::placeSheet(double offset)
{
    // The offset is kept so that a resize or an early dismissal can go on from it. In a window
    // 1200 wide with a sheet of 400, offset 0 puts the left edge at 800 and offset 400 at 1200,
    // out of sight.
    m_offset = offset;
    const int x = width() - cdm::sheetWidth + int(std::lround(offset));
    m_sheet->setGeometry(x, 0, cdm::sheetWidth, height());
}

void ChatDetailsDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), design::color(design::Role::sheetBarrier));
}

void ChatDetailsDialog::mousePressEvent(QMouseEvent *event)
{
    // Presses that the sheet's own widgets leave unhandled also arrive here, which is why the
    // position is tested. The event is accepted in either case, so it does not reach the window
    // behind the barrier.
    if (!m_sheet->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void ChatDetailsDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ChatDetailsDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The sheet is placed again with its current offset, so it keeps to the right edge even when
    // the window is resized in mid-slide. The event itself is passed on.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        placeSheet(m_offset);
    }
    return QWidget::eventFilter(watched, event);
}

bool ChatDetailsDialog::focusNextPrevChild(bool next)
{
    // Tab goes round the sheet only, as in a modal window.
    QWidget *start = QApplication::focusWidget();
    // If the focus is outside the sheet or nowhere, the walk begins at the sheet itself, so Tab
    // leads back in.
    if (!start || !m_sheet->isAncestorOf(start))
        start = m_sheet;
    QWidget *candidate = start;
    // Walks the window's whole focus chain and skips whatever lies outside the sheet, is hidden or
    // disabled, or does not take focus by Tab. Coming back to the start means there is no other
    // candidate; the count is a limit for a chain that never gets back there.
    for (int guard = 0; guard < 2000; ++guard) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (!candidate || candidate == start)
            break;
        if (m_sheet->isAncestorOf(candidate) && candidate->isVisibleTo(m_sheet) &&
            candidate->isEnabled() && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    // True is returned even when nothing was found. False would tell Qt to look further and let
    // the focus leave the sheet.
    return true;
}

// --- The sheet ------------------------------------------------------------------------------------

void ChatDetailsDialog::buildSheet()
{
    // Stacks header, body and actions in one column. Only the body has a stretch factor, so the
    // header and the actions keep their height while the body takes up the rest.
    m_sheet = new QWidget(this);
    m_sheet->setObjectName(QStringLiteral("chat-details-sheet"));
    m_sheet->setAccessibleName(QStringLiteral("Chat details"));
    m_sheet->setFocusPolicy(Qt::StrongFocus);
    m_sheet->setAutoFillBackground(true);
    QPalette palette = m_sheet->palette();
    palette.setColor(QPalette::Window, design::color(design::Role::surface));
    m_sheet->setPalette(palette);
    auto *column = new QVBoxLayout(m_sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(chat_details::divider(m_sheet));

    // Everything that needs a single bot hangs on this test. The tab bar is created only in that
    // branch, and so showTab and the tab builders can use m_inputs.bot without checking it.
    const bool oneBot = m_inputs.bot && !m_inputs.group;
    if (!oneBot) {
        column->addWidget(buildGroupBody(), 1);
    } else {
        const QString description = m_inputs.bot->description;
        if (!text::isBlank(description)) {
            // The label is created empty because the line breaks depend on the font that
            // detailsPlain gives it. Its own wrapping is switched off, as detailsDescriptionLines
            // has already broken the text for the sheet's width less both side margins. The
            // accessible name carries the full description, not the shortened one.
            auto *line = detailsPlain(QString(), design::TextRole::bodySmall, m_sheet,
                                      QStringLiteral("chat-details-description"));
            line->setWordWrap(false);
            line->setContentsMargins(cdm::scrollSide, cdm::descriptionAbove, cdm::scrollSide, 0);
            line->setText(detailsDescriptionLines(description, line->fontMetrics(),
                                                  cdm::sheetWidth - 2 * cdm::scrollSide));
            line->setAccessibleName(description);
            QPalette muted = line->palette();
            muted.setColor(QPalette::WindowText, design::color(design::Role::muted));
            line->setPalette(muted);
            column->addWidget(line);
        }
        m_tabs = new QTabBar(m_sheet);
        m_tabs->setObjectName(QStringLiteral("bot-info-tabs"));
        m_tabs->setAccessibleName(QStringLiteral("Details of ") + m_inputs.bot->name);
        m_tabs->setExpanding(false);
        m_tabs->setUsesScrollButtons(true);
        m_tabs->setDrawBase(false);
        m_tabs->setFocusPolicy(Qt::StrongFocus);
        // The order of the titles gives the tab indexes and has to agree with the values showTab
        // switches on.
        for (const char *title : {"Overview", "Instructions", "Skills", "Memory", "Activity"})
            m_tabs->addTab(QString::fromLatin1(title));
        // setRememberedTab stores any number, so it is brought into range here: with five tabs, 9
        // becomes 4 and -1 becomes 0.
        const int remembered = std::clamp(gRememberedDetailsTab, 0, m_tabs->count() - 1);
        // The index is set before the signal is connected, so restoring it does not build a tab.
        // The explicit showTab call below does that once, also for index 0, for which the bar
        // would report no change.
        m_tabs->setCurrentIndex(remembered);
        auto *tabRow = new QHBoxLayout;
        tabRow->setContentsMargins(cdm::scrollSide - 6, 6, cdm::scrollSide, 0);
        tabRow->addWidget(m_tabs, 0, Qt::AlignLeft);
        tabRow->addStretch(1);
        column->addLayout(tabRow);
        column->addWidget(chat_details::divider(m_sheet));
        m_tabSlot = new QVBoxLayout;
        m_tabSlot->setContentsMargins(0, 0, 0, 0);
        column->addLayout(m_tabSlot, 1);
        connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
            gRememberedDetailsTab = index;
            showTab(index);
        });
        showTab(remembered);
    }
    column->addWidget(chat_details::divider(m_sheet));
    column->addWidget(buildActions());
}

QWidget *ChatDetailsDialog::buildHeader()
{
    auto *header = new QWidget(m_sheet);
    header->setObjectName(QStringLiteral("chat-details-header"));
    header->setFixedHeight(cdm::headerHeight);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(cdm::scrollSide, 0, cdm::scrollSide - 6, 0);
    row->setSpacing(cdm::headerAvatarGap);
    row->addWidget(new HeaderAvatar(m_inputs.bots, std::nullopt, false, header));
    QStringList names;
    for (const BotPtr &bot : m_inputs.bots)
        names.append(bot->name);
    // A group is titled with its members' names, as in "Ada, Ben". A single bot gives its own
    // name, and a chat with neither falls back to a general title.
    const QString title = m_inputs.group ? names.join(QStringLiteral(", "))
                          : m_inputs.bot ? m_inputs.bot->name
                                         : QStringLiteral("Chat details");
    auto *heading = new orvo::ElidedLabel(header);
    heading->setObjectName(QStringLiteral("chat-details-title"));
    heading->setTextFormat(Qt::PlainText);
    heading->setText(title);
    heading->setAccessibleName(title);
    design::applyTextStyle(heading, design::TextRole::topBarTitle);
    row->addWidget(heading, 1);
    QToolButton *close =
        chat_details::iconButton(QStringLiteral("close"), QStringLiteral("Close details"), header,
                                 QStringLiteral("chat-details-close"));
    connect(close, &QToolButton::clicked, this, &ChatDetailsDialog::dismiss);
    row->addWidget(close);
    return header;
}

QWidget *ChatDetailsDialog::buildGroupBody()
{
    // The content has no parent yet; tabScroll hands it to the scroll area, which then owns it. A
    // chat with neither a group nor a bot comes here too and gets only the empty stretch.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("chat-details-members"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (m_inputs.group) {
        column->addWidget(chat_details::heading(QStringLiteral("GROUP MEMBERS"), content));
        for (const BotPtr &bot : m_inputs.bots) {
            auto *member = new QWidget(content);
            member->setObjectName(QStringLiteral("chat-details-member-") + bot->id);
            member->setAccessibleName(bot->name);
            auto *row = new QHBoxLayout(member);
            row->setContentsMargins(0, 6, 0, 6);
            row->setSpacing(12);
            auto *avatar = new BotAvatar(member);
            avatar->setInputs({*bot, cdm::memberAvatar, false, false});
            avatar->setFixedSize(cdm::memberAvatar, cdm::memberAvatar);
            row->addWidget(avatar, 0, Qt::AlignTop);
            auto *lines = new QVBoxLayout;
            lines->setSpacing(1);
            auto *name = new orvo::ElidedLabel(member);
            name->setText(bot->name);
            design::applyTextStyle(name, design::TextRole::calmRowTitle);
            lines->addWidget(name);
            auto *description = new orvo::ElidedLabel(member);
            description->setText(bot->description);
            design::applyTextStyle(description, design::TextRole::calmRowSubtitle);
            QPalette muted = description->palette();
            muted.setColor(QPalette::WindowText, design::color(design::Role::muted));
            description->setPalette(muted);
            lines->addWidget(description);
            row->addLayout(lines, 1);
            column->addWidget(member);
        }
        column->addSpacing(cdm::memberNoteAbove);
        column->addWidget(
            chat_details::dimmed(QStringLiteral("Messages go to every member of this group."),
                                 content, "chat-details-group-note"));
    }
    column->addStretch(1);
    return tabScroll(content);
}

QWidget *ChatDetailsDialog::buildActions()
{
    auto *actions = new QWidget(m_sheet);
    actions->setObjectName(QStringLiteral("chat-details-actions"));
    auto *row = new QHBoxLayout(actions);
    row->setContentsMargins(cdm::actionsPadding, cdm::actionsPadding, cdm::actionsPadding,
                            cdm::actionsPadding);
    row->addStretch(1);
    // Editing needs one definite bot and a callback to open the editor. Without them the row holds
    // just the Done button.
    if (!m_inputs.group && m_inputs.bot && m_inputs.callbacks.onEditBot) {
        QPushButton *edit =
            chat_details::textButton(QStringLiteral("Edit teammate"), QStringLiteral("edit"),
                                     actions, QStringLiteral("chat-details-edit"));
        connect(edit, &QPushButton::clicked, this, &ChatDetailsDialog::closeThenEdit);
        row->addWidget(edit);
    }
    auto *done = new QPushButton(QStringLiteral("Done"), actions);
    done->setObjectName(QStringLiteral("chat-details-done"));
    design::setVariant(done, design::Variant::filledButton);
    connect(done, &QPushButton::clicked, this, &ChatDetailsDialog::dismiss);
    row->addWidget(done);
    return actions;
}

QWidget *ChatDetailsDialog::tabScroll(QWidget *content)
{
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The margins belong to the content and not to the scroll area, so the scroll bar stays at the
    // sheet's edge and the spacing at the ends scrolls along. The tab builders therefore set their
    // own layout margins to zero.
    content->setContentsMargins(cdm::scrollSide, cdm::scrollEnds, cdm::scrollSide, cdm::scrollEnds);
    scroll->setWidget(content);
    return scroll;
}

void ChatDetailsDialog::showTab(int tab)
{
    // Views are not kept between visits: the old one is discarded and the new one is built from
    // the inputs. Deletion waits for the event loop, so the old view is hidden first; otherwise
    // both would share the slot for a moment.
    if (m_tabContent) {
        m_tabContent->hide();
        m_tabContent->deleteLater();
    }
    const QString id = m_inputs.bot->id;
    QWidget *content = nullptr;
    switch (tab) {
    case overview:
        content = tabScroll(overviewTab());
        break;
    case instructions:
        content = tabScroll(instructionsTab());
        break;
    case skills:
        content = tabScroll(skillsTab());
        break;
    case memory:
        // The memory and activity views go into the slot without tabScroll's scroll area and
        // margins, so they must deal with their own overflow.
        content = memoryTab();
        break;
    default:
        content = activityTab(QStringLiteral("bot-info-activity-") + id);
        break;
    }
    // The builders return widgets without a parent, and ownership passes to the sheet here. A
    // widget that gets a new parent is hidden by Qt, hence the show() at the end.
    content->setParent(m_sheet);
    m_tabContent = content;
    m_tabSlot->addWidget(content);
    content->show();
}

QWidget *ChatDetailsDialog::memoryTab()
{
    // The view receives a way to close the sheet as a callback, and the guarded pointer lets that
    // callback run without effect once the sheet has gone.
    QPointer<ChatDetailsDialog> self(this);
    auto *view = new MemoryDialog(
        {m_inputs.bot, m_inputs.callbacks.requestMemory, m_inputs.registry, [self] {
             if (self)
                 self->dismiss();
         }});
    view->setObjectName(QStringLiteral("bot-info-memory-") + m_inputs.bot->id);
    return view;
}

QWidget *ChatDetailsDialog::activityTab(const QString &key)
{
    auto *box = new QWidget;
    box->setObjectName(key);
    auto *column = new QVBoxLayout(box);
    // The box exists to give the embedded view the same margins that tabScroll gives the other
    // tabs.
    column->setContentsMargins(cdm::scrollSide, cdm::scrollEnds, cdm::scrollSide, cdm::scrollEnds);
    column->addWidget(
        new PeerActivityDialog({m_inputs.bot, m_inputs.callbacks.loadPeerActivity, std::nullopt,
                                std::nullopt, std::nullopt, m_inputs.registry, true},
                               box));
    return box;
}

QWidget *ChatDetailsDialog::overviewTab()
{
    const BotPtr &bot = m_inputs.bot;
    const ChatDetailsCallbacks &callbacks = m_inputs.callbacks;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("bot-info-overview-") + bot->id);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The key is completed with the bot's id, which keeps the object names of different bots
    // apart. The gap is added with the card, so a card that is left out leaves no empty space.
    const auto card = [&](QWidget *view, const QString &key) {
        view->setParent(content);
        view->setObjectName(key + bot->id);
        column->addWidget(view);
        column->addSpacing(cdm::cardGap);
    };
    if (callbacks.withMessagingGateway)
        card(new BotPhoneNumberCard(bot, callbacks.withMessagingGateway, m_inputs.registry),
             QStringLiteral("bot-phone-"));
    // A card that both reads and writes is shown only when both callbacks are present, so it never
    // offers a change it could not send. The system section below follows the same rule.
    if (callbacks.loadAutonomy && callbacks.saveAutonomy)
        card(new BotAutonomyCard(bot, callbacks.loadAutonomy, callbacks.saveAutonomy),
             QStringLiteral("bot-autonomy-card-"));
    if (callbacks.loadBotSystem && callbacks.resetBotSystem)
        card(new BotSystemSection(bot, callbacks.loadBotSystem, callbacks.resetBotSystem,
                                  m_inputs.registry),
             QStringLiteral("bot-system-section-"));
    if (callbacks.withMailGateway)
        card(new BotMailAddressCard(bot, callbacks.withMailGateway), QStringLiteral("bot-mail-"));

    QLabel *modelHeading = chat_details::heading(QStringLiteral("MODEL PROFILE"), content);
    modelHeading->setObjectName(QStringLiteral("chat-details-model-heading"));
    column->addWidget(modelHeading);
    auto *area = new QWidget(content);
    area->setObjectName(QStringLiteral("chat-details-model-area"));
    auto *areaColumn = new QVBoxLayout(area);
    areaColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(area);
    // The earlier inner widget belongs to a former tab view that is already due for deletion, so
    // it is forgotten here and not deleted again by refreshModelArea. That call then draws
    // whatever state is at hand: profiles loaded earlier appear without a new request.
    m_modelArea = area;
    m_modelInner = nullptr;
    refreshModelArea();
    column->addSpacing(cdm::cardGap);

    column->addSpacing(cdm::cardGap);
    column->addWidget(chat_details::heading(QStringLiteral("CONNECTORS"), content));
    QPushButton *business = chat_details::textButton(QStringLiteral("Business setup & monitoring"),
                                                     QStringLiteral("business_center"), content,
                                                     QStringLiteral("chat-details-business-setup"));
    // A button reads a single ampersand as a shortcut marker. The doubled one displays as one, so
    // the label is set again after the helper has been given the plain wording.
    business->setText(QStringLiteral("Business setup && monitoring"));
    connect(business, &QPushButton::clicked, this, [this] {
        if (m_inputs.callbacks.openBusinessSetup && m_inputs.bot)
            home_tasks::detach(m_inputs.callbacks.openBusinessSetup(m_inputs.bot->id),
                               "showing a bot's business setup");
    });
    column->addWidget(business, 0, Qt::AlignLeft);
    column->addWidget(new ConnectorsDialog(callbacks.loadConnectors, content));
    column->addStretch(1);
    return content;
}

QWidget *ChatDetailsDialog::instructionsTab()
{
    const BotPtr &bot = m_inputs.bot;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Instructions made up of nothing but blanks count as none. This one test picks the
    // placeholder text, its muted colour and the wording of the button, so the three cannot
    // disagree.
    const bool blank = text::isBlank(bot->instructions);
    QLabel *text = detailsPlain(
        blank ? QStringLiteral("No instructions added yet. Instructions tell ") + bot->name +
                    QStringLiteral(" how to work: its role, tone, and anything it should always "
                                   "or never do.")
              : bot->instructions,
        design::TextRole::bodyMedium, content, QStringLiteral("bot-info-instructions"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (blank) {
        QPalette muted = text->palette();
        muted.setColor(QPalette::WindowText, design::color(design::Role::muted));
        text->setPalette(muted);
    }
    column->addWidget(text);
    // Without an edit callback the text is still shown and can be selected, but no button is
    // offered.
    if (m_inputs.callbacks.onEditBot) {
        column->addSpacing(cdm::instructionsButtonAbove);
        const QString label =
            blank ? QStringLiteral("Add instructions") : QStringLiteral("Edit instructions");
        auto *edit = new QPushButton(label, content);
        edit->setObjectName(QStringLiteral("bot-info-edit-instructions"));
        edit->setAccessibleName(label);
        edit->setIcon(design::icon(QStringLiteral("edit"), design::color(design::Role::text),
                                   cdm::buttonIcon));
        design::setVariant(edit, design::Variant::outlinedButton);
        connect(edit, &QPushButton::clicked, this, &ChatDetailsDialog::closeThenEdit);
        column->addWidget(edit, 0, Qt::AlignLeft);
    }
    column->addStretch(1);
    return content;
}

QWidget *ChatDetailsDialog::skillsTab()
{
    const BotPtr &bot = m_inputs.bot;
    const ChatDetailsCallbacks &callbacks = m_inputs.callbacks;
    QPointer<ChatDetailsDialog> self(this);
    // Both sections get the same callback. It closes a review or question dialog lying on top
    // first and dismisses the sheet only when there is none.
    const auto closeRoute = [self] {
        if (self)
            self->closeTopmostRoute();
    };
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(chat_details::heading(QStringLiteral("SAVED SKILLS"), content));
    auto *saved =
        new SavedSkillsDialog({bot, callbacks.loadTeachingSkills, callbacks.readTeachingSkill,
                               callbacks.deleteTeachingSkill, m_inputs.registry, closeRoute},
                              content);
    saved->setObjectName(QStringLiteral("bot-info-skills-") + bot->id);
    column->addWidget(saved);
    column->addSpacing(cdm::cardGap);
    column->addWidget(chat_details::heading(QStringLiteral("WAITING FOR REVIEW"), content));
    auto *reviews = new TeachingDraftsDialog(
        {bot, callbacks.loadTeachingSessions, callbacks.readTeachingSession,
         callbacks.updateTeachingStepExplanation, callbacks.removeTeachingStep,
         callbacks.saveTeachingSkill, m_inputs.registry, closeRoute},
        content);
    reviews->setObjectName(QStringLiteral("bot-info-reviews-") + bot->id);
    column->addWidget(reviews);
    column->addStretch(1);
    return content;
}

// --- The model-profile area -----------------------------------------------------------------------

void ChatDetailsDialog::refreshModelArea()
{
    // When another tab was remembered, the profile load starts before any Overview tab has set the
    // area. The state is then merely kept, and overviewTab calls this again once the area exists.
    if (!m_modelArea)
        return;
    // Has to be read before the old widget is hidden, because hiding a widget takes the focus away
    // from it.
    const bool focused = m_modelArea->isAncestorOf(QApplication::focusWidget());
    if (m_modelInner) {
        m_modelInner->hide();
        m_modelInner->deleteLater();
    }
    QWidget *inner = nullptr;
    // The order of these cases decides what is seen. Progress shows only while nothing has been
    // loaded; a later change keeps the controls in view, disabled, because the assignment is still
    // there. An error comes before any loaded data, and the load button stands for having neither
    // an error nor complete data.
    if (m_busy && !m_assignment) {
        inner = design::thinProgressBar(m_modelArea, "chat-details-model-progress");
    } else if (m_error) {
        QLabel *error = chat_details::errorText(m_modelArea, "chat-details-model-error");
        error->setText(*m_error);
        error->show();
        inner = error;
    } else if (!m_profiles || !m_assignment) {
        QPushButton *load = chat_details::textButton(QStringLiteral("Load model profiles"),
                                                     QStringLiteral("refresh"), m_modelArea,
                                                     QStringLiteral("chat-details-model-load"));
        load->setEnabled(!m_busy);
        connect(load, &QPushButton::clicked, this, [this] {
            if (m_inputs.bot && !m_busy)
                home_tasks::detach(loadProfile(m_inputs.bot->id),
                                   "loading a teammate's model profile");
        });
        // The button sits in a row of its own so that the area's column does not stretch it across
        // the sheet.
        inner = new QWidget(m_modelArea);
        auto *row = new QHBoxLayout(inner);
        row->setContentsMargins(0, 0, 0, 0);
        load->setParent(inner);
        row->addWidget(load, 0, Qt::AlignLeft);
    } else {
        inner = buildModelControls(m_modelArea);
    }
    m_modelInner = inner;
    m_modelArea->layout()->addWidget(inner);
    inner->show();
    // The controls are rebuilt on each change of state, so keyboard users would lose their place
    // after every choice. The focus goes to the new profile chooser if there is one, otherwise to
    // the new widget as a whole.
    if (focused) {
        if (auto *chooser = inner->findChild<QComboBox *>(QStringLiteral("chat-details-profile")))
            chooser->setFocus(Qt::OtherFocusReason);
        else
            inner->setFocus(Qt::OtherFocusReason);
    }
}

QWidget *ChatDetailsDialog::buildModelControls(QWidget *parent)
{
    // Both m_profiles and m_assignment must be set, which refreshModelArea has checked before
    // calling. The reference is used only while building; the handlers below do not capture it,
    // since a later answer replaces the assignment.
    const BotModelProfileAssignment &assignment = *m_assignment;
    auto *controls = new QWidget(parent);
    auto *column = new QVBoxLayout(controls);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *label = new QLabel(QStringLiteral("Model profile"), controls);
    design::applyTextStyle(label, design::TextRole::fieldLabel);
    column->addWidget(label);
    auto *chooser = new QComboBox(controls);
    chooser->setObjectName(QStringLiteral("chat-details-profile"));
    chooser->setAccessibleName(QStringLiteral("Model profile"));
    chooser->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    label->setBuddy(chooser);
    auto *model = new QStandardItemModel(chooser);
    // A row without a stored value stands for the default model, and the chooser's handler turns
    // the missing value back into an empty profile id.
    const auto add = [&](const QString &text, const std::optional<QString> &value, bool enabled) {
        auto *item = new QStandardItem(text);
        if (value)
            item->setData(*value, Qt::UserRole);
        item->setEnabled(enabled);
        model->appendRow(item);
    };
    add(QStringLiteral("Use default model"), std::nullopt, true);
    int selected = 0;
    const std::optional<QString> &assigned = assignment.assignedProfileId;
    const ModelProfile *assignedProfile = nullptr;
    for (const ModelProfile &profile : *m_profiles) {
        // The assigned profile is noted before unusable ones are skipped, so that its name is
        // still known for the extra row below.
        if (assigned && profile.id == *assigned)
            assignedProfile = &profile;
        if (!profile.enabled || !profile.available)
            continue;
        // The row count before adding is the index the new row will get. With the default row and
        // one profile already present it is 2, and the next profile lands at index 2.
        if (assigned && profile.id == *assigned)
            selected = model->rowCount();
        add(profile.name + QString::fromUtf8(" · ") + profile.model, profile.id, true);
    }
    // An assigned profile that cannot be chosen any more still shows, as what the bot has.
    if (assigned && selected == 0) {
        const QString name = assignment.name   ? *assignment.name
                             : assignedProfile ? assignedProfile->name
                                               : QStringLiteral("Assigned profile");
        // A selected index still at 0 means that the assigned profile was not among the usable
        // ones. Its row is added disabled: it can be displayed as the current one but not picked
        // again.
        selected = model->rowCount();
        add(name + QString::fromUtf8(" · unavailable"), *assigned, false);
    }
    chooser->setModel(model);
    chooser->setCurrentIndex(selected);
    chooser->setEnabled(!m_busy);
    // activated is emitted for the user's choices only, so setting the index above sends nothing.
    // It is also emitted when the current row is picked again, and that goes out as a request like
    // any other.
    connect(chooser, &QComboBox::activated, this, [this, chooser](int index) {
        const QVariant value = chooser->itemData(index, Qt::UserRole);
        const std::optional<QString> profileId =
            value.isValid() ? std::optional(value.toString()) : std::nullopt;
        home_tasks::detach(changeProfile(profileId), "changing a teammate's model profile");
    });
    column->addWidget(chooser);
    column->addSpacing(cdm::statusAbove);
    column->addWidget(chat_details::dimmed(profileStatusSentence(assignment), controls,
                                           "chat-details-profile-status"));
    column->addSpacing(cdm::selectorAbove);
    auto *selector = new ReasoningEffortSelector(controls);
    QPointer<ChatDetailsDialog> self(this);
    // m_effort is the selection this sheet keeps for itself. It starts at the inherit value and
    // changes through assign or changeEffort, whereas the efforts offered and the default come
    // from the assignment.
    selector->setInputs({assignment.reasoningEfforts, assignment.reasoningCapabilitiesVerified,
                         assignment.defaultReasoningEffort, m_effort, kInheritReasoningEffort,
                         !m_busy, [self](const QString &effort) {
                             if (self)
                                 home_tasks::detach(self->changeEffort(effort),
                                                    "changing a teammate's reasoning effort");
                         }});
    column->addWidget(selector);
    // The line appears only when the efforts are verified and there are some. The bot's own effort
    // wins over the default: an effort of "high" with a default of "medium" shows the label for
    // "high", and with neither set the value stays blank.
    if (assignment.reasoningCapabilitiesVerified && !assignment.reasoningEfforts.isEmpty()) {
        column->addSpacing(cdm::effectiveAbove);
        const std::optional<QString> effective = assignment.reasoningEffort
                                                     ? assignment.reasoningEffort
                                                     : assignment.defaultReasoningEffort;
        column->addWidget(
            chat_details::dimmed(QStringLiteral("Current effective effort: ") +
                                     (effective ? reasoningEffortLabel(*effective) : QString()),
                                 controls, "chat-details-effective-effort"));
    }
    return controls;
}

QCoro::Task<> ChatDetailsDialog::loadProfile(QString botId)
{
    // The sheet may be deleted while the request is under way, so both the answer and the failure
    // path check this pointer before they touch a member. A sheet that is sliding out counts as
    // gone as well.
    QPointer<ChatDetailsDialog> self(this);
    m_busy = true;
    m_error.reset();
    refreshModelArea();
    try {
        // A missing loader is raised as an error inside the try block, so it ends up in the same
        // message and cleanup as a failed request.
        if (!m_inputs.callbacks.loadModelProfile)
            throw ControlPlaneException(
                QString::fromUtf8("Could not load this teammate’s model profile."));
        QCoro::Task<std::pair<QList<ModelProfile>, BotModelProfileAssignment>> loading =
            m_inputs.callbacks.loadModelProfile(botId);
        auto [profiles, assignment] = co_await std::move(loading);
        if (!self || self->m_closing)
            co_return;
        // The answer is stored only if the bot it was requested for is still the one shown.
        if (m_inputs.bot && m_inputs.bot->id == botId) {
            m_profiles = std::move(profiles);
            m_assignment = std::move(assignment);
        }
    } catch (...) {
        if (!self || self->m_closing)
            co_return;
        m_error = chat_details::failureMessage(
            std::current_exception(), QString::fromUtf8("Could not load this teammate’s model "
                                                        "profile."));
    }
    // Success and failure both end here, so the area leaves its busy state in either case. The
    // early returns above skip it on purpose, as there is no sheet left to redraw.
    m_busy = false;
    refreshModelArea();
}

QCoro::Task<> ChatDetailsDialog::changeProfile(std::optional<QString> profileId)
{
    // An empty profile id is a valid choice meaning the default model, so only a missing bot or a
    // running request stops the change. The effort is marked as not sent, and the sheet's own
    // selection returns to inherit once the server has answered.
    if (!m_inputs.bot || m_busy)
        co_return;
    co_await assign(profileId, std::nullopt, false, kInheritReasoningEffort,
                    QString::fromUtf8("Could not update this teammate’s model profile."));
}

QCoro::Task<> ChatDetailsDialog::changeEffort(QString effort)
{
    if (!m_inputs.bot || !m_assignment || m_busy)
        co_return;
    // An effort is sent together with a profile. If none is assigned explicitly, the id of the
    // profile the assignment reports is used instead.
    const std::optional<QString> profile =
        m_assignment->assignedProfileId ? m_assignment->assignedProfileId : m_assignment->profileId;
    // With no profile of its own, going back to inherit needs no request; the selection is reset
    // locally and redrawn.
    if (effort == kInheritReasoningEffort && !m_assignment->assignedProfileId) {
        m_effort = kInheritReasoningEffort;
        refreshModelArea();
        co_return;
    }
    if (!profile)
        co_return;
    // A choice of "high" is sent as that value, while inherit is sent as an empty value. Both are
    // marked as specified, so the empty one clears the override and is not taken for "unchanged".
    const std::optional<QString> sent =
        effort == kInheritReasoningEffort ? std::nullopt : std::optional(effort);
    co_await assign(profile, sent, true, effort,
                    QString::fromUtf8("Could not update this teammate’s reasoning effort."));
}

QCoro::Task<> ChatDetailsDialog::assign(std::optional<QString> profileId,
                                        std::optional<QString> effort, bool effortChange,
                                        QString effortAfter, QString failure)
{
    // The common request behind changeProfile and changeEffort. Both have checked that there is a
    // bot and that nothing is running, and m_busy then holds off further changes until the answer
    // is in.
    QPointer<ChatDetailsDialog> self(this);
    const QString botId = m_inputs.bot->id;
    m_busy = true;
    m_error.reset();
    refreshModelArea();
    try {
        if (!m_inputs.callbacks.assignModelProfile)
            throw ControlPlaneException(failure);
        QCoro::Task<BotModelProfileAssignment> assigning =
            m_inputs.callbacks.assignModelProfile(botId, profileId, effort, effortChange);
        BotModelProfileAssignment assignment = co_await std::move(assigning);
        if (!self || self->m_closing)
            co_return;
        // The server's answer replaces the whole assignment, and the selected effort moves along
        // only now. After a failure both keep their earlier values, and the message passed by the
        // caller is the fallback text for the error.
        m_assignment = std::move(assignment);
        m_effort = effortAfter;
    } catch (...) {
        if (!self || self->m_closing)
            co_return;
        m_error = chat_details::failureMessage(std::current_exception(), failure);
    }
    m_busy = false;
    refreshModelArea();
}

namespace {

QCoro::Task<> waitForChatDetails(QPointer<ChatDetailsDialog> dialog)
{
    // A null dialog gives a task that is already finished, which showChatDetails uses when it
    // opens nothing. After the wait the dialog is not touched again, as it may be on its way to
    // deletion.
    if (!dialog)
        co_return;
    QCoro::Task<bool> closing = dialog->closed();
    co_await std::move(closing);
}

} // namespace

ChatDetailsInputs chatDetailsInputs(const ChatPanelInputs &inputs)
{
    ChatDetailsInputs details;
    details.bots = inputs.bots;
    // The recipient comes first, then the first bot of the chat. An empty chat gives no bot at
    // all, and the sheet then opens with its general title.
    details.bot = inputs.recipient        ? inputs.recipient
                  : inputs.bots.isEmpty() ? nullptr
                                          : inputs.bots.first();
    details.group = inputs.isGroup();
    details.callbacks = inputs.detailsCallbacks;
    details.registry = inputs.requestRegistry;
    // A recipient may be set while the chat's list is empty. It is put into the list so that the
    // header has a bot to draw.
    if (details.bots.isEmpty() && details.bot)
        details.bots = {details.bot};
    return details;
}

QCoro::Task<> showChatDetails(QWidget *anchor, ChatDetailsInputs inputs)
{
    // This is a plain function and not a coroutine, so the sheet exists by the time it returns,
    // before anyone awaits the task.
    QWidget *window = anchor ? anchor->window() : nullptr;
    if (window) {
        for (ChatDetailsDialog *open : window->findChildren<ChatDetailsDialog *>()) {
            // One sheet per window: if one is open, the caller gets a finished task and the new
            // inputs are dropped. A sheet that is already sliding out does not count, so the
            // details can be reopened at once.
            if (!open->isClosing())
                return waitForChatDetails(nullptr);
        }
    }
    // The sheet is not owned by the caller. It deletes itself after closing, or goes with its
    // window, and the returned task only observes that.
    return waitForChatDetails(new ChatDetailsDialog(std::move(inputs), window));
}

} // namespace orvo
