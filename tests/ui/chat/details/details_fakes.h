/*
 * Builds predictable teaching records and stands in for the server in the chat details' tests. A
 * Scripted object holds what the next request will do, and the coroutines answer() and
 * answerVoid() play it back: they count the call, wait at the gate if one is held, then throw or
 * return. The widget helpers below them pump the event loop, so that dialogs can open, be answered
 * and be deleted before a test looks again.
 */
#pragma once

#include "core/completion.h"
#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/teaching/teaching.h"
#include "support/async.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// Records and scripted answers shared by the chat details' view tests.
namespace orvo::test::details {

// Pads n with zeros to twelve decimal digits, so uuid(300) ends in 000000000300. Equal numbers
// give equal ids, which lets tests rebuild an id instead of storing it.
inline QString uuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The same event is repeated count times in a JSON array; a count of 0 gives an empty array, not a
// null pointer.
inline std::shared_ptr<const Json> events(int count, const Json &event = Json{{"type", "text"},
                                                                              {"text", "hi"}})
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(event);
    return std::make_shared<const Json>(list);
}

// Step ids start from 100: step(1) has uuid(101) and step(200) has uuid(300). Tests use this to
// find a step's widgets.
inline TeachingStep step(int n, int eventCount = 2, std::optional<QString> explanation = {})
{
    TeachingStep made;
    made.id = uuid(100 + n);
    made.stepNumber = n;
    made.sourceSequence = n;
    made.events = events(eventCount);
    made.explanation = std::move(explanation);
    return made;
}

// The session id is uuid(1) whatever the arguments, and steps are numbered from 1, so session(0)
// has no steps at all.
inline TeachingSession session(int steps, const QString &state = QStringLiteral("review"),
                               const QString &botId = QStringLiteral("nova"))
{
    TeachingSession made;
    made.id = uuid(1);
    made.botId = botId;
    made.state = state;
    for (int i = 1; i <= steps; ++i)
        made.steps.append(step(i));
    return made;
}

// Skill ids start from 200, so skill(1) has uuid(201) and is named Skill 1.
inline TeachingSkill skill(int n, int steps = 1, const QString &botId = QStringLiteral("nova"))
{
    TeachingSkill made;
    made.id = uuid(200 + n);
    made.botId = botId;
    made.name = QStringLiteral("Skill %1").arg(n);
    made.instructions = QStringLiteral("Use it on Mondays.");
    for (int i = 1; i <= steps; ++i) {
        TeachingSkillStep part;
        part.stepNumber = i;
        part.events = events(2);
        made.steps.append(part);
    }
    return made;
}

// One scripted answer at a time: a value, a failure, or a hold until released.
template <typename T> struct Scripted {
    // Must be set before an answer finishes without a failure, because answer() dereferences it
    // unchecked.
    std::optional<T> value;
    std::optional<ControlPlaneException> failure;
    // While this is set, new calls wait on it; without it they go straight to their result.
    std::optional<Completion<bool>> gate;
    int calls = 0;

    void hold() { gate.emplace(); }
    void release()
    {
        if (gate) {
            // The gate is copied and cleared before it is completed, so a call made as a
            // consequence of the completion finds no gate and is not held.
            Completion<bool> open = *gate;
            gate.reset();
            open.complete(true);
        }
    }
};

template <typename T> QCoro::Task<T> answer(Scripted<T> *script)
{
    ++script->calls;
    if (script->gate) {
        // A copy of its own keeps the completion alive across the wait, since release() resets the
        // member before completing it.
        Completion<bool> gate = *script->gate;
        co_await gate.wait();
    }
    // Failure and value are read after the gate, so a test may still change them while the call is
    // held. A failure wins over a value.
    if (script->failure)
        throw *script->failure;
    co_return *script->value;
}

inline QCoro::Task<> answerVoid(Scripted<bool> *script)
{
    ++script->calls;
    if (script->gate) {
        Completion<bool> gate = *script->gate;
        co_await gate.wait();
    }
    if (script->failure)
        throw *script->failure;
}

template <typename W> W *find(QObject *root, const QString &key)
{
    return root->findChild<W *>(key);
}

// The visible dialog of that key over the window, after the events that open it.
inline QDialog *openDialog(QWidget *window, const QString &key)
{
    QDialog *found = nullptr;
    processEventsUntil([&] {
        found = window->findChild<QDialog *>(key);
        return found && found->isVisible();
    });
    // The wait can end without success, so the state is tested again and a dialog that never
    // became visible gives null.
    return found && found->isVisible() ? found : nullptr;
}

// The key is a prefix for three object names: skill-delete finds skill-delete-dialog, then
// skill-delete-confirm or skill-delete-cancel. A failed ASSERT leaves this helper only; the
// calling test goes on.
inline void answerQuestion(QWidget *window, const QString &key, bool yes)
{
    QDialog *dialog = openDialog(window, key + QStringLiteral("-dialog"));
    ASSERT_TRUE(dialog) << key.toStdString();
    auto *button = dialog->findChild<QAbstractButton *>(
        key + (yes ? QStringLiteral("-confirm") : QStringLiteral("-cancel")));
    ASSERT_TRUE(button);
    button->click();
    QCoreApplication::processEvents();
}

// Lets the zero-delay steps ("after the frame") run.
inline void afterFrame()
{
    // One pass may post further events, so three are made. Deferred deletions are sent explicitly
    // because processEvents() alone does not deliver them reliably at this loop level.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The shown element of that key under `root`: views that rebuild leave hidden ones behind until
// they are deleted.
template <typename W = QWidget> W *visibleChild(const QWidget *root, const QString &key)
{
    if (!root)
        return nullptr;
    for (W *widget : root->findChildren<W *>(key)) {
        if (widget->isVisibleTo(root))
            return widget;
    }
    return nullptr;
}

} // namespace orvo::test::details
