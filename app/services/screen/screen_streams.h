#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace orvo {

// A listener's hold on a stream; cancelling (or dropping the last copy) stops delivery.
class ScreenSubscription {
public:
    ScreenSubscription() = default;
    explicit ScreenSubscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    ScreenSubscription(ScreenSubscription &&other) noexcept
        : m_cancel(std::exchange(other.m_cancel, nullptr))
    {}
    ScreenSubscription &operator=(ScreenSubscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, nullptr);
        }
        return *this;
    }
    ~ScreenSubscription() { cancel(); }

    void cancel()
    {
        if (auto cancel = std::exchange(m_cancel, nullptr))
            cancel();
    }

private:
    std::function<void()> m_cancel;
};

// A broadcast stream delivered synchronously on the UI thread, where every producer of the screen
// runs. Values sent while nobody listens are dropped; after close() nothing is delivered.
template <typename T> class ScreenBroadcast {
public:
    using Listener = std::function<void(const T &)>;
    using DoneListener = std::function<void()>;

    ScreenBroadcast() : m_state(std::make_shared<State>()) {}
    ScreenBroadcast(const ScreenBroadcast &) = delete;
    ScreenBroadcast &operator=(const ScreenBroadcast &) = delete;

    [[nodiscard]] ScreenSubscription listen(Listener onValue, DoneListener onDone = {}) const
    {
        const auto id = ++m_state->nextId;
        m_state->listeners.push_back({id, std::move(onValue), std::move(onDone)});
        std::weak_ptr<State> weak = m_state;
        return ScreenSubscription([weak, id] {
            if (const auto state = weak.lock())
                std::erase_if(state->listeners, [id](const Entry &e) { return e.id == id; });
        });
    }

    void add(const T &value) const
    {
        if (m_state->closed)
            return;
        // A copy: a listener may cancel itself or others while it runs.
        const std::vector<Entry> listeners = m_state->listeners;
        for (const Entry &entry : listeners) {
            if (m_state->closed || !isListening(entry.id))
                continue;
            entry.onValue(value);
        }
    }

    void close() const
    {
        if (m_state->closed)
            return;
        m_state->closed = true;
        const std::vector<Entry> listeners = std::exchange(m_state->listeners, {});
        for (const Entry &entry : listeners) {
            if (entry.onDone)
                entry.onDone();
        }
    }

    bool isClosed() const { return m_state->closed; }

private:
    struct Entry {
        quint64 id;
        Listener onValue;
        DoneListener onDone;
    };
    struct State {
        std::vector<Entry> listeners;
        quint64 nextId = 0;
        bool closed = false;
    };

    bool isListening(quint64 id) const
    {
        return std::any_of(m_state->listeners.begin(), m_state->listeners.end(),
                           [id](const Entry &e) { return e.id == id; });
    }

    std::shared_ptr<State> m_state;
};

// A current value whose listeners hear every change, on the UI thread.
template <typename T> class ScreenValueNotifier {
public:
    explicit ScreenValueNotifier(T initial = T()) : m_value(std::move(initial)) {}

    const T &value() const { return m_value; }
    // Notifies only when the value differs from the current one.
    void setValue(T value)
    {
        if (value == m_value)
            return;
        m_value = std::move(value);
        m_changes.add(m_value);
    }
    [[nodiscard]] ScreenSubscription listen(std::function<void(const T &)> onChange) const
    {
        return m_changes.listen(std::move(onChange));
    }

private:
    T m_value;
    ScreenBroadcast<T> m_changes;
};

} // namespace orvo
