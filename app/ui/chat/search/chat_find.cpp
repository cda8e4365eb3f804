#include "ui/chat/search/chat_find.h"

#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/chat_text_field.h"
#include "ui/chat/search/chat_find_bar.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace orvo {

ChatFind::ChatFind(ChatPanel *panel, QWidget *messageArea)
    : QObject(panel), m_panel(panel), m_bar(new ChatFindBar(messageArea))
{
    m_bar->hide();
    connect(m_bar, &ChatFindBar::textEdited, this, &ChatFind::queryEdited);
    connect(m_bar, &ChatFindBar::nextRequested, this, [this] { move(1); });
    connect(m_bar, &ChatFindBar::previousRequested, this, [this] { move(-1); });
    connect(m_bar, &ChatFindBar::closeRequested, this, &ChatFind::close);
}

ChatFind::~ChatFind() = default;

ChatTimeline *ChatFind::timeline() const
{
    return qobject_cast<ChatTimeline *>(m_panel->content());
}

void ChatFind::open()
{
    if (!m_open) {
        m_open = true;
        m_index = 0;
        refresh();
    }
    QPointer<ChatFindBar> bar(m_bar);
    QTimer::singleShot(0, m_bar, [bar] {
        if (bar && bar->isVisible())
            bar->field()->setFocus(Qt::ShortcutFocusReason);
    });
}

void ChatFind::close()
{
    if (!m_open)
        return;
    shut();
    m_panel->composer()->field()->setFocus(Qt::OtherFocusReason);
}

void ChatFind::dismiss()
{
    if (m_open)
        shut();
}

void ChatFind::shut()
{
    m_open = false;
    m_index = 0;
    m_bar->field()->clear();
    // Handing the closed state over stops a scroll that is still on its way to a result.
    refresh();
}

void ChatFind::queryEdited()
{
    m_index = 0;
    refresh();
    // A new query goes back to the oldest result. A query without results still supersedes a
    // scroll on its way to an earlier result: the timeline drops a request for no entry.
    if (ChatTimeline *view = timeline())
        view->scrollToEntry(m_results.isEmpty() ? -1 : m_results.first().entryIndex);
}

void ChatFind::move(int step)
{
    recompute();
    if (m_results.isEmpty())
        return;
    m_index = chatFindSteppedIndex(m_index, step, int(m_results.size()));
    refresh();
    if (ChatTimeline *view = timeline())
        view->scrollToEntry(m_results[m_index].entryIndex);
}

void ChatFind::recompute()
{
    const ChatPanelInputs &inputs = m_panel->inputs();
    m_results = m_open ? chatFindResults(chatFindEntries(inputs.conversation, inputs.isGroup()),
                                         m_bar->field()->text())
                       : QList<ChatFindResult>{};
    m_index = chatFindClampedIndex(m_index, int(m_results.size()));
}

void ChatFind::refresh()
{
    recompute();
    m_bar->setResults(int(m_results.size()), m_index);
    m_bar->setActivityCardReserve(m_panel->inputs().activityCardReserve);
    m_bar->setVisible(m_open);
    apply();
}

void ChatFind::apply()
{
    ChatTimeline *view = timeline();
    // A find that was never opened has nothing to hand over.
    if (!view || (!m_open && !m_handedOver.open))
        return;
    TimelineFindState state;
    state.open = m_open;
    if (m_open) {
        state.query = m_bar->field()->text();
        if (!m_results.isEmpty())
            state.currentMatchId = m_results[m_index].messageId;
        state.bar = m_bar;
    }
    // Handing the find over rebuilds every row; only a change is handed over.
    if (view == m_handedTo && state.open == m_handedOver.open &&
        state.query == m_handedOver.query && state.currentMatchId == m_handedOver.currentMatchId &&
        state.bar == m_handedOver.bar)
        return;
    m_handedOver = state;
    m_handedTo = view;
    view->setFind(std::move(state));
}

bool ChatFind::handleKey(QKeyEvent *event)
{
    if (!m_open)
        return false;
    if (event->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        m_bar->field()->hasFocus()) {
        move((event->modifiers() & Qt::ShiftModifier) ? -1 : 1);
        return true;
    }
    return false;
}

} // namespace orvo
