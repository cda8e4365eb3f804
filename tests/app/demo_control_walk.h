#pragma once

// A walk over the signed-in demo home: every section of the rail and every tab of each bot, and in
// each place every shown, enabled button clicked (and every entry of the menus they open), with
// what followed each click; shared by the tests that check the home's controls one by one.

#include "demo_app_host.h"

#include "ui/home/home_state.h"
#include "ui/home/sidebar/selectable_sidebar_entry.h"
#include "ui/widgets/calendar/calendar_mini_month.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextEdit>
#include <QWidgetAction>

#include <functional>

namespace orvo::test {

// Ends the session or leaves the program, so the walk could not go on after them.
inline const QStringList kWalkEnders = {QStringLiteral("account-menu-logout")};

using WidgetStates = QMap<QString, QString>;

// A click that asks for what is already so: the current choice of a selector (the shown
// section, tab, page or scope), a day of the small month inside the range the
// calendar shows, or a send with nothing to send.
inline bool asksForWhatIsShown(const QAbstractButton *button)
{
    // The composer's send button stays enabled over an empty field, whose submit sends nothing.
    if (button->objectName() == QStringLiteral("chat-send-button"))
        return true;
    if (const auto *day = qobject_cast<const CalendarMiniDay *>(button))
        return day->inRange();
    if (const auto *entry = dynamic_cast<const SelectableSidebarEntry *>(button))
        return entry->isSelectedEntry();
    return button->isCheckable() && button->isChecked();
}

inline bool walkIgnoredWindow(const QWidget *widget)
{
    return widget->inherits("QTipLabel");
}

inline QString widgetState(const QWidget *widget)
{
    QString state = QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char('|') +
                    QString::number(widget->isEnabled()) + QLatin1Char('|') +
                    widget->accessibleName() + QLatin1Char('|');
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        state += button->text() + QString::number(button->isChecked());
    else if (const auto *label = qobject_cast<const QLabel *>(widget))
        state += label->text();
    else if (const auto *line = qobject_cast<const QLineEdit *>(widget))
        state += line->text();
    else if (const auto *edit = qobject_cast<const QTextEdit *>(widget))
        state += QString::number(qHash(edit->toPlainText()));
    else if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget))
        state += QString::number(qHash(plain->toPlainText()));
    else if (const auto *stack = qobject_cast<const QStackedWidget *>(widget))
        state += QString::number(stack->currentIndex());
    else if (const auto *tabs = qobject_cast<const QTabBar *>(widget))
        state += QString::number(tabs->currentIndex());
    else if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        state += combo->currentText();
    else if (const auto *slider = qobject_cast<const QAbstractSlider *>(widget))
        state += QString::number(slider->value());
    return state;
}

// The shown widgets under `widget`, keyed by their path of names; a hidden one is kept as hidden
// without what lies inside it.
inline void collectWidgetStates(const QWidget *widget, const QString &path, WidgetStates *states)
{
    if (!widget->isVisible()) {
        states->insert(path, QStringLiteral("hidden"));
        return;
    }
    states->insert(path, widgetState(widget));
    QMap<QString, int> seen;
    for (const QObject *object : widget->children()) {
        const auto *child = qobject_cast<const QWidget *>(object);
        if (!child || child->isWindow())
            continue;
        const QString name = child->objectName().isEmpty()
                                 ? QString::fromLatin1(child->metaObject()->className())
                                 : child->objectName();
        collectWidgetStates(child, path + QLatin1Char('/') + name + QLatin1Char('#') +
                                       QString::number(seen[name]++),
                            states);
    }
}

inline QList<QWidget *> shownWindows()
{
    QList<QWidget *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && !walkIgnoredWindow(widget))
            windows.append(widget);
    return windows;
}

inline QString windowName(const QWidget *window)
{
    return window->objectName().isEmpty() ? QString::fromLatin1(window->metaObject()->className())
                                          : window->objectName();
}

// Where a widget sits, by the names around it, and what it says.
inline QString widgetPlace(const QWidget *widget)
{
    QStringList names;
    for (const QWidget *at = widget; at; at = at->parentWidget())
        names.prepend(at->objectName().isEmpty()
                          ? QString::fromLatin1(at->metaObject()->className())
                          : at->objectName());
    QString said;
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        said = button->text();
    if (said.isEmpty())
        said = widget->accessibleName();
    if (said.isEmpty())
        said = widget->toolTip();
    return QStringLiteral("\"%1\" at %2").arg(said, names.join(QLatin1Char('/')));
}

struct WalkSnapshot {
    WidgetStates widgets;
    QString place;
};

class DemoControlWalk {
public:
    DemoControlWalk(DemoAppService &service, DemoAppHost &host)
        : m_service(service), m_host(host), m_state(*host.home()->state()),
          m_notices(&m_state, &OrvoHomeState::transientNoticeShown)
    {
        // The closer runs in the nested loops a click may start (a menu's exec) as well.
        m_closer.setInterval(20);
        QObject::connect(&m_closer, &QTimer::timeout, [this] { closeOpenedWindows(); });
    }

    // Called with each window a click opened (a dialog, a menu) while it shows, before it is closed.
    void setOnWindowOpened(std::function<void(QWidget *)> onOpened)
    {
        m_onWindowOpened = std::move(onOpened);
    }
    QStringList dead() const { return m_dead; }
    int clicked() const { return m_clicked; }

    QString place() const
    {
        const HomeSelection &at = m_state.selection;
        const HomeAccountPages &pages = m_state.pages;
        return QStringLiteral("%1/%2/%3/%4/%5/%6/%7")
            .arg(int(at.activeSection))
            .arg(int(at.botTab))
            .arg(at.selectedBotId.value_or(QString()), at.selectedConversationId.value_or(QString()))
            .arg(int(pages.filesLocation))
            .arg(int(pages.accountProfileSection))
            .arg(int(pages.accountSettingsSection));
    }

    // Clicks every button shown in the window now; `restore` brings the walk back to this place.
    void walkHere(const QString &where, const std::function<void()> &restore)
    {
        m_restore = restore;
        m_placeKey = place();
        QList<QPointer<QAbstractButton>> buttons;
        for (QAbstractButton *button : m_host.window.findChildren<QAbstractButton *>())
            if (operable(button) && !m_tested.contains(button))
                buttons.append(button);
        for (const QPointer<QAbstractButton> &button : std::as_const(buttons)) {
            if (!button || !operable(button) || m_tested.contains(button.data()))
                continue;
            m_tested.insert(button.data());
            // Qt's own clear button of a search field, shown over it while it is empty.
            if (kWalkEnders.contains(button->objectName()) ||
                button->inherits("QLineEditIconButton"))
                continue;
            ++m_clicked;
            const QString name = where + QStringLiteral(": ") + widgetPlace(button);
            const QPointer<QAbstractButton> target = button;
            QStringList menu;
            if (!clickChanges(target, &menu))
                m_dead.append(name);
            for (const QString &entry : std::as_const(menu))
                walkMenuEntry(target, name, entry);
            comeBack();
        }
        // Where the walk is, for a run that ends before its report.
        qInfo("walked %s: %d buttons so far", qPrintable(where), m_clicked);
    }

private:
    bool operable(const QAbstractButton *button) const
    {
        return button->isVisible() && button->isEnabled();
    }

    // Scrolls the button into view and rests the pointer on it, so that what hovering shows is
    // there before the click; false when something else lies over it.
    bool reach(const QPointer<QAbstractButton> &button)
    {
        QList<QPointer<QScrollArea>> scrolls;
        for (QWidget *at = button->parentWidget(); at; at = at->parentWidget())
            if (auto *scroll = qobject_cast<QScrollArea *>(at))
                scrolls.append(scroll);
        // A scroll can make the rows it brings into view again, this button's among them.
        for (const QPointer<QScrollArea> &scroll : scrolls)
            if (scroll && button)
                scroll->ensureWidgetVisible(button, 0, 0);
        if (!button)
            return false;
        const QPoint center = button->rect().center();
        QWidget *under = button->window()->childAt(button->mapTo(button->window(), center));
        if (under != button && !button->isAncestorOf(under))
            return false;
        QTest::mouseMove(button, center);
        return true;
    }

    void press(QAbstractButton *button, bool reached)
    {
        if (!button)
            return;
        if (reached)
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        else
            button->click();
    }

    WalkSnapshot snapshot() const
    {
        WalkSnapshot shot;
        for (const QWidget *window : shownWindows())
            collectWidgetStates(window, windowName(window), &shot.widgets);
        shot.place = place();
        return shot;
    }

    static QSet<QString> differing(const WidgetStates &a, const WidgetStates &b)
    {
        QSet<QString> keys;
        for (auto it = a.cbegin(); it != a.cend(); ++it)
            if (b.value(it.key()) != it.value())
                keys.insert(it.key());
        for (auto it = b.cbegin(); it != b.cend(); ++it)
            if (!a.contains(it.key()))
                keys.insert(it.key());
        return keys;
    }

    // Runs `click` and tells whether anything it should cause followed. The names of the entries
    // of a menu the click opened land in `menu`.
    bool clickChanges(const QPointer<QAbstractButton> &button, QStringList *menu = nullptr,
                      const QString &chooseEntry = {})
    {
        if (!button)
            return true;
        const bool reached = reach(button);
        // Bringing it into view can make its row again: a button gone has nothing to answer.
        if (!button)
            return true;
        const bool alreadySo = asksForWhatIsShown(button);
        demoAppSettle(100, 3000);
        if (!button || !operable(button))
            return true;
        const WalkSnapshot before = snapshot();
        // What changes on its own (a clock, a streaming reply) says nothing about the click.
        demoAppSettle(50, 1000);
        const WalkSnapshot still = snapshot();
        const QSet<QString> restless = differing(before.widgets, still.widgets);
        const qsizetype requests = m_service.server.requests().size();
        const qsizetype notices = m_notices.size();

        m_windowsBefore.clear();
        for (QWidget *window : shownWindows())
            m_windowsBefore.insert(window);
        m_opened = false;
        m_menuEntries.clear();
        m_chooseEntry = chooseEntry;
        m_closer.start();
        press(button, reached);
        // The widget tree is read at most every 50 ms: reading it is the walk's main cost.
        QElapsedTimer sinceRead;
        sinceRead.start();
        const auto changed = [&] {
            if (m_opened || m_service.server.requests().size() > requests ||
                m_notices.size() > notices || place() != before.place)
                return true;
            if (sinceRead.elapsed() < 50)
                return false;
            sinceRead.restart();
            return !(differing(still.widgets, snapshot().widgets) - restless).isEmpty();
        };
        // A live control answers at once; the long wait only costs a dead one its time, and a
        // dialog made for the first time on a busy machine can take seconds to show.
        const bool live = processEventsUntil(changed, 5000);
        demoAppSettle(100, 3000);
        closeOpenedWindows();
        m_closer.stop();
        if (menu)
            *menu = m_menuEntries;
        return live || (alreadySo && (!button || asksForWhatIsShown(button)));
    }

    // Opens the menu again and chooses `entry` in it.
    void walkMenuEntry(const QPointer<QAbstractButton> &button, const QString &name,
                       const QString &entry)
    {
        if (kWalkEnders.contains(entry.section(QLatin1Char('\t'), 0, 0)))
            return;
        comeBack();
        if (!button || !operable(button))
            return;
        // Choosing an entry closes the menu, which alone is no sign of life.
        if (!clickChanges(button, nullptr, entry))
            m_dead.append(name + QStringLiteral(" › ") + entry.section(QLatin1Char('\t'), 1));
    }

    // Closes every window the click opened: a dialog is answered with Cancel, a menu is left
    // or, when an entry is to be chosen, that entry is taken.
    void closeOpenedWindows()
    {
        if (m_closing)
            return;
        const QScopedValueRollback closing(m_closing, true);
        for (QWidget *window : shownWindows()) {
            if (m_windowsBefore.contains(window))
                continue;
            if (m_onWindowOpened && !m_seenOpened.contains(window) && m_chooseEntry.isEmpty()) {
                m_seenOpened.insert(window);
                const QPointer<QWidget> opened(window);
                m_onWindowOpened(window);
                if (!opened || !opened->isVisible())
                    continue;
            }
            if (auto *menu = qobject_cast<QMenu *>(window)) {
                if (!m_chooseEntry.isEmpty()) {
                    chooseMenuEntry(menu);
                    continue;
                }
                m_opened = true;
                for (QAction *action : menu->actions())
                    if (action->isVisible() && action->isEnabled() && !action->isSeparator() &&
                        !action->menu() && !action->text().isEmpty())
                        m_menuEntries.append(action->objectName() + QLatin1Char('\t') +
                                             action->text());
                menu->close();
            } else if (auto *dialog = qobject_cast<QDialog *>(window)) {
                m_opened = true;
                dialog->reject();
            } else {
                m_opened = true;
                window->close();
            }
        }
    }

    void chooseMenuEntry(QMenu *menu)
    {
        const QString entry = std::exchange(m_chooseEntry, QString());
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions())
            if (action->objectName() + QLatin1Char('\t') + action->text() == entry)
                chosen = action;
        menu->close();
        if (!chosen)
            return;
        if (auto *line = qobject_cast<QWidgetAction *>(chosen)) {
            if (QWidget *shown = line->defaultWidget()) {
                if (auto *button = shown->findChild<QAbstractButton *>()) {
                    button->click();
                    return;
                }
            }
        }
        chosen->trigger();
    }

    // Back to the place being walked, after a click took the home elsewhere.
    void comeBack()
    {
        closeOpenedWindows();
        if (place() != m_placeKey && m_restore) {
            m_restore();
            // A click may have made a new place of the same kind (a new chat): the walk goes on
            // there.
            if (!processEventsUntil([&] { return place() == m_placeKey; }, 10000))
                m_placeKey = place();
        }
    }

    DemoAppService &m_service;
    DemoAppHost &m_host;
    OrvoHomeState &m_state;
    QSignalSpy m_notices;
    QTimer m_closer;
    QSet<QWidget *> m_windowsBefore;
    bool m_opened = false;
    QStringList m_menuEntries;
    QString m_chooseEntry;
    QSet<const QObject *> m_tested;
    QStringList m_dead;
    int m_clicked = 0;
    std::function<void()> m_restore;
    std::function<void(QWidget *)> m_onWindowOpened;
    QSet<QWidget *> m_seenOpened;
    bool m_closing = false;
    QString m_placeKey;
};

// Takes the home to each section of the rail, to each page of the account's profile and settings,
// or to the tabs of the demo bots, and calls
// `visit` there with the place's name and a function that brings the home back to it. The
// calendar and settings sections, whose walks are the longest by far, are groups of their own, so
// that no one run holds up the end of a test run.
enum class DemoPlaces { sections, calendarSection, settingsSection, accountPages, bots };

inline void visitDemoPlaces(
    DemoAppHost &host, DemoPlaces places,
    const std::function<void(const QString &, const std::function<void()> &)> &visit)
{
    OrvoHomeState *state = host.home()->state();
    const auto visitPlace = [&](const QString &name, const std::function<void()> &go) {
        go();
        demoAppSettle();
        visit(name, go);
    };
    const struct {
        const char *name;
        OrvoSection section;
        DemoPlaces group;
    } sections[] = {
        {"home", OrvoSection::home, DemoPlaces::sections},
        {"files", OrvoSection::files, DemoPlaces::sections},
        {"contacts", OrvoSection::contacts, DemoPlaces::sections},
        {"calendar", OrvoSection::calendar, DemoPlaces::calendarSection},
        {"scheduled tasks", OrvoSection::scheduledTasks, DemoPlaces::sections},
        {"activity", OrvoSection::activity, DemoPlaces::sections},
        {"account", OrvoSection::account, DemoPlaces::sections},
        {"settings", OrvoSection::settings, DemoPlaces::settingsSection},
    };
    for (const auto &section : sections) {
        if (section.group == places)
            visitPlace(QString::fromLatin1(section.name), [state, section = section.section] {
                state->changeActiveSection(section);
                processEventsUntil([&] { return state->selection.activeSection == section; },
                                   10000);
            });
    }
    if (places == DemoPlaces::accountPages) {
        const struct {
            const char *name;
            AccountProfileSection section;
        } profilePages[] = {
            {"account/addresses", AccountProfileSection::addresses},
            {"account/about me", AccountProfileSection::aboutMe},
        };
        for (const auto &page : profilePages)
            visitPlace(QString::fromLatin1(page.name), [state, section = page.section] {
                state->changeActiveSection(OrvoSection::account);
                state->accountCallbacks.selectAccountProfileSection(section);
                processEventsUntil(
                    [&] { return state->pages.accountProfileSection == section; }, 10000);
            });
        const struct {
            const char *name;
            AccountSettingsSection section;
        } settingsPages[] = {
            {"settings/security", AccountSettingsSection::security},
            {"settings/storage", AccountSettingsSection::storage},
            {"settings/alerts", AccountSettingsSection::alerts},
            {"settings/voice", AccountSettingsSection::voice},
            {"settings/knowledge", AccountSettingsSection::knowledge},
            {"settings/usage", AccountSettingsSection::usage},
            {"settings/local data", AccountSettingsSection::localData},
            {"settings/diagnostics", AccountSettingsSection::diagnostics},
        };
        for (const auto &page : settingsPages)
            visitPlace(QString::fromLatin1(page.name), [state, section = page.section] {
                state->showAccountSettings(section);
                processEventsUntil(
                    [&] {
                        return state->selection.activeSection == OrvoSection::settings &&
                               state->pages.accountSettingsSection == section;
                    },
                    10000);
            });
    }
    if (places == DemoPlaces::bots) {
        const struct {
            const char *name;
            BotWorkspaceTab tab;
        } tabs[] = {
            {"chat", BotWorkspaceTab::chat},   {"files", BotWorkspaceTab::files},
            {"email", BotWorkspaceTab::email}, {"calls", BotWorkspaceTab::calls},
            {"texts", BotWorkspaceTab::texts},
        };
        // Every tab of Nova's; Atlas (no voice calls) and Juniper (its computer still being set
        // up) differ from her in their chats only.
        for (const char *bot : {"nova", "atlas", "juniper"}) {
            const QString botId = QString::fromLatin1(bot);
            for (const auto &tab : tabs) {
                if (botId != QStringLiteral("nova") && tab.tab != BotWorkspaceTab::chat)
                    continue;
                visitPlace(botId + QLatin1Char('/') + QString::fromLatin1(tab.name),
                           [&host, state, botId, tab = tab.tab] {
                               state->changeActiveSection(OrvoSection::bots);
                               if (state->selection.selectedBotId != botId)
                                   host.clickBotRow(botId);
                               processEventsUntil(
                                   [&] { return state->selection.selectedBotId == botId; },
                                   15000);
                               state->changeBotTab(tab);
                               processEventsUntil(
                                   [&] { return state->selection.botTab == tab; }, 10000);
                           });
            }
        }
    }
}

// Signs into the demo and waits until the sidebar shows every demo bot.
inline void signIntoDemoHome(DemoAppService &service, DemoAppHost &host)
{
    ASSERT_NO_FATAL_FAILURE(host.start());
    ASSERT_NO_FATAL_FAILURE(host.signIn(service.credentials));
    for (const char *bot : {"nova", "atlas", "juniper"})
        ASSERT_TRUE(processEventsUntil(
            [&] { return host.botRow(QString::fromLatin1(bot)) != nullptr; }, 20000))
            << bot;
    demoAppSettle();
}

} // namespace orvo::test
