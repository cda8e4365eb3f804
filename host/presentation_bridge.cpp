/*
 * Matches App's requests for full screen with a window whose transitions take time and can also
 * start without App. App's calls and the window's reports both become events for applyRule, which
 * picks a row of one table, changes the flags, then toggles the window or tells App. A request
 * that goes against a transition under way is kept as pendingEnter or pendingExit, and the report
 * that ends the transition carries it out. ownsFullScreen records that App wants full screen, even
 * before the window has it.
 */
#include "presentation_bridge.h"

#include "platform/host_channels.h"

#include <QPointer>

#include <array>

namespace orvo::host {
namespace {

using Flags = PresentationBridge::Flags;

// The first two are App's calls; the other four are the window's reports.
enum class PresentationEvent { enter, exit, willEnter, didEnter, willExit, didExit };

// What a row sees: the flags and the window as it is now.
struct Situation {
    Flags flags;
    bool windowExists = false;
    bool windowFullScreen = false;
};

enum class Follow { nothing, toggle, tellAppExited };

struct PresentationRule {
    // A row is chosen by event and condition. Both functions are plain pointers, so the rows'
    // lambdas cannot capture and see only what they are passed.
    PresentationEvent event;
    bool (*applies)(const Situation &);
    void (*change)(Flags &);
    Follow follow;
    // The answer to App, for the two calls.
    std::optional<bool> answer;
};

bool always(const Situation &)
{
    return true;
}
void keep(Flags &) {}

using E = PresentationEvent;

// The requests and the window's transitions, in one table: within an event the first row whose
// condition holds is taken. A toggle is skipped while no window exists; its flags still change.
const std::array kPresentationRules{
    PresentationRule{E::enter, [](const Situation &s) { return !s.windowExists; }, keep,
                     Follow::nothing, false},
    PresentationRule{E::enter, [](const Situation &s) { return s.flags.ownsFullScreen; }, keep,
                     Follow::nothing, true},
    PresentationRule{E::enter,
                     [](const Situation &s) { return s.flags.entering && s.flags.pendingExit; },
                     [](Flags &f) {
                         // App asked to leave and now wants to stay, while the entry still runs:
                         // dropping the queued exit is enough. Enter, exit, enter before didEnter
                         // thus toggles the window once.
                         f.pendingExit = false;
                         f.ownsFullScreen = true;
                     },
                     Follow::nothing, true},
    PresentationRule{E::enter,
                     [](const Situation &s) { return s.flags.entering && s.flags.exiting; },
                     [](Flags &f) {
                         // Both flags stand when one transition is reported before the other has
                         // ended; the new entry waits for didExit.
                         f.pendingEnter = true;
                         f.ownsFullScreen = true;
                     },
                     Follow::nothing, true},
    // An entry that the bridge did not start is under way.
    PresentationRule{E::enter, [](const Situation &s) { return s.flags.entering; }, keep,
                     Follow::nothing, false},
    PresentationRule{E::enter, [](const Situation &s) { return s.flags.exiting; },
                     [](Flags &f) {
                         // Owned at once, though the window is still leaving, so a repeated enter
                         // is answered true and an exit can withdraw the request.
                         f.pendingEnter = true;
                         f.ownsFullScreen = true;
                     },
                     Follow::nothing, true},
    PresentationRule{E::enter, [](const Situation &s) { return s.windowFullScreen; }, keep,
                     Follow::nothing, false},
    PresentationRule{E::enter, always,
                     [](Flags &f) {
                         // Reached only when the window exists, is not full screen and has no
                         // transition under way, as the rows above take every other case.
                         f.ownsFullScreen = true;
                         f.entering = true;
                     },
                     Follow::toggle, true},

    PresentationRule{E::exit, [](const Situation &s) { return !s.flags.ownsFullScreen; }, keep,
                     Follow::nothing, false},
    // The queued entry is dropped.
    PresentationRule{E::exit, [](const Situation &s) { return s.flags.pendingEnter; },
                     [](Flags &f) {
                         // The window is already leaving, so there is nothing to toggle; if
                         // pendingEnter stayed set, didExit would enter again.
                         f.ownsFullScreen = false;
                         f.pendingEnter = false;
                     },
                     Follow::nothing, true},
    PresentationRule{E::exit, [](const Situation &s) { return s.flags.entering; },
                     [](Flags &f) {
                         // The exit waits for didEnter. Ownership ends now, so a second exit is
                         // answered false.
                         f.ownsFullScreen = false;
                         f.pendingExit = true;
                     },
                     Follow::nothing, true},
    PresentationRule{
        E::exit,
        [](const Situation &s) { return s.windowExists && s.windowFullScreen && !s.flags.exiting; },
        [](Flags &f) {
            // With ownership given up here, didExit falls to its last row, and App gets no
            // exitedFullScreen for an exit that it asked for.
            f.ownsFullScreen = false;
            f.exiting = true;
        },
        Follow::toggle, true},
    PresentationRule{E::exit, always, [](Flags &f) { f.ownsFullScreen = false; }, Follow::nothing,
                     true},

    PresentationRule{E::willEnter, always, [](Flags &f) { f.entering = true; }, Follow::nothing,
                     std::nullopt},
    PresentationRule{E::didEnter, [](const Situation &s) { return s.flags.pendingExit; },
                     [](Flags &f) {
                         // The entry that App withdrew has ended, so the exit starts now, with
                         // exiting set as for a direct request.
                         f.entering = false;
                         f.pendingExit = false;
                         f.exiting = true;
                     },
                     Follow::toggle, std::nullopt},
    PresentationRule{E::didEnter, always, [](Flags &f) { f.entering = false; }, Follow::nothing,
                     std::nullopt},
    PresentationRule{E::willExit, always, [](Flags &f) { f.exiting = true; }, Follow::nothing,
                     std::nullopt},
    PresentationRule{E::didExit, [](const Situation &s) { return s.flags.pendingEnter; },
                     [](Flags &f) {
                         // This row must stand before the next one: a queued entry also sets
                         // ownsFullScreen, and App would be told that full screen ended just as it
                         // is about to return.
                         f.exiting = false;
                         f.pendingEnter = false;
                         f.entering = true;
                     },
                     Follow::toggle, std::nullopt},
    PresentationRule{E::didExit, [](const Situation &s) { return s.flags.ownsFullScreen; },
                     [](Flags &f) {
                         // App did not ask for this exit, since its own requests clear ownership
                         // first. It is told, and its next enter starts afresh.
                         f.exiting = false;
                         f.ownsFullScreen = false;
                     },
                     Follow::tellAppExited, std::nullopt},
    PresentationRule{E::didExit, always, [](Flags &f) { f.exiting = false; }, Follow::nothing,
                     std::nullopt},
};

PresentationEvent eventOf(FullScreenTransition transition)
{
    switch (transition) {
    case FullScreenTransition::willEnter:
        return E::willEnter;
    case FullScreenTransition::didEnter:
        return E::didEnter;
    case FullScreenTransition::willExit:
        return E::willExit;
    case FullScreenTransition::didExit:
        return E::didExit;
    }
    return E::didExit;
}

// The order of the rows is part of the logic. An event without a closing row that always applies
// would run into undefined behaviour here.
const PresentationRule &ruleFor(PresentationEvent event, const Situation &situation)
{
    for (const PresentationRule &rule : kPresentationRules) {
        if (rule.event == event && rule.applies(situation))
            return rule;
    }
    // Every event ends in a row that always applies.
    Q_UNREACHABLE();
}

std::optional<bool> applyRule(PresentationEvent event, Flags &flags, PresentationWindow &window,
                              HostMessenger &messenger)
{
    // A snapshot from before the change, so the conditions judge the flags as the event found
    // them.
    const Situation situation{flags, window.exists(), window.isFullScreen()};
    const PresentationRule &rule = ruleFor(event, situation);
    // The flags change before the toggle, so a report that the window makes from within toggle()
    // already meets the new state.
    rule.change(flags);
    switch (rule.follow) {
    case Follow::nothing:
        break;
    case Follow::toggle:
        // Asked again here because the didEnter and didExit rows do not test whether the window
        // exists.
        if (window.exists())
            window.toggle();
        break;
    case Follow::tellAppExited:
        messenger.sendToApp(QString::fromLatin1(kPresentationChannel),
                            QStringLiteral("exitedFullScreen"));
        break;
    }
    return rule.answer;
}

} // namespace

PresentationBridge::PresentationBridge(HostMessenger &messenger,
                                       std::unique_ptr<PresentationWindow> window, QObject *parent)
    : QObject(parent), m_messenger(messenger), m_window(std::move(window))
{
    const QPointer<PresentationBridge> bridge(this);
    messenger.setHostHandler(
        QString::fromLatin1(kPresentationChannel),
        [bridge](const MethodCall &call, const MethodReply &reply) {
            if (!bridge) {
                reply(MethodResult::error(QStringLiteral("unavailable"),
                                          QStringLiteral("Full screen is unavailable.")));
            } else if (call.method == QLatin1String("enterFullScreen")) {
                // A refused request is a success that carries false; an error is kept for a bridge
                // that is gone.
                reply(MethodResult::success(bridge->enterFullScreen()));
            } else if (call.method == QLatin1String("exitFullScreen")) {
                reply(MethodResult::success(bridge->exitFullScreen()));
            } else {
                reply(MethodResult::notImplemented());
            }
        });
    // The window adapter belongs to the bridge, so its reports never outlive it.
    m_window->setObserver(
        [this](FullScreenTransition transition) { windowTransition(transition); });
}

PresentationBridge::~PresentationBridge()
{
    // Cleared before the members are destroyed, so a report made while the adapter goes does not
    // reach a bridge half taken down.
    m_window->setObserver({});
}

bool PresentationBridge::enterFullScreen()
{
    // Each row for enter carries an answer, so the fallback only satisfies the optional type.
    return applyRule(E::enter, m_flags, *m_window, m_messenger).value_or(false);
}

bool PresentationBridge::exitFullScreen()
{
    return applyRule(E::exit, m_flags, *m_window, m_messenger).value_or(false);
}

void PresentationBridge::windowTransition(FullScreenTransition transition)
{
    applyRule(eventOf(transition), m_flags, *m_window, m_messenger);
}

} // namespace orvo::host
