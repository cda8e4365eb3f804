#pragma once

#include "ui/chat/search/chat_find_rules.h"
#include "ui/chat/timeline/chat_timeline.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QKeyEvent;
class QWidget;

namespace orvo {

class ChatFindBar;
class ChatPanel;

// The in-conversation find of a chat panel: whether the bar is open, its query and the current
// result. Results are never kept past one refresh: each refresh computes them from the panel's
// conversation, so messages that arrive while the bar is open join them at once. The timeline
// gets the query and the current result's id to highlight, and is scrolled to the result.
//   m_find = new ChatFind(panel, messageArea);
//   m_find->refresh(); // after every hand-over of inputs
class ChatFind : public QObject {
    Q_OBJECT
public:
    ChatFind(ChatPanel *panel, QWidget *messageArea);
    ~ChatFind() override;

    // Opens the bar with its first result current and focuses its field after the frame; with the
    // bar open, only focuses the field.
    void open();
    // Closes the bar, empties the field and gives the composer focus.
    void close();
    // Closes the bar without moving focus: the chat was hidden.
    void dismiss();
    // Steps to the next (1) or previous (-1) result, wrapping at both ends.
    void move(int step);
    // Recomputes the results from the panel's inputs and hands the timeline what changed.
    void refresh();
    // Escape, and Enter in the find field; true when the event was taken.
    bool handleKey(QKeyEvent *event);

    bool isOpen() const { return m_open; }
    int currentIndex() const { return m_index; }
    const QList<ChatFindResult> &results() const { return m_results; }
    ChatFindBar *bar() const { return m_bar; }

private:
    void queryEdited();
    void shut();
    void recompute();
    void apply();
    ChatTimeline *timeline() const;

    ChatPanel *m_panel;
    ChatFindBar *m_bar;
    bool m_open = false;
    int m_index = 0;
    QList<ChatFindResult> m_results;
    TimelineFindState m_handedOver;
    QPointer<ChatTimeline> m_handedTo;
};

} // namespace orvo
