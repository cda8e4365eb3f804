#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QObject>

#include <memory>
#include <optional>

namespace orvo {

class CompletionSignal : public QObject {
    Q_OBJECT
signals:
    void completed();
};

// A one-shot value that one side completes and another awaits, independent of the lifetime of
// the widget that completes it (a dialog may be destroyed before it reports).
template <typename T> class Completion {
public:
    Completion() : m_state(std::make_shared<State>()) {}

    // The first call wins; later ones do nothing.
    void complete(T value) const
    {
        if (m_state->done)
            return;
        m_state->done = true;
        m_state->value = std::move(value);
        emit m_state->signal.completed();
    }
    bool isComplete() const { return m_state->done; }

    QCoro::Task<T> wait() const { return waitFor(m_state); }

private:
    struct State {
        bool done = false;
        std::optional<T> value;
        CompletionSignal signal;
    };

    static QCoro::Task<T> waitFor(std::shared_ptr<State> state)
    {
        if (!state->done)
            co_await qCoro(&state->signal, &CompletionSignal::completed);
        co_return std::move(*state->value);
    }

    std::shared_ptr<State> m_state;
};

} // namespace orvo
