#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvo {

// Awaitable that runs `work` on a pool thread and resumes the awaiting coroutine on the
// application's thread, with the work's result or exception. The work must touch only what it
// was given: immutable records, or state that no other thread uses meanwhile.
//     auto decoding = onPool(storeWorkPool(), std::function<OrvoData()>([bytes] { ... }));
//     OrvoData data = co_await decoding;
template <typename Work> class OnPool {
public:
    using Result = std::invoke_result_t<Work>;

    OnPool(QThreadPool &pool, Work work) : m_pool(pool), m_work(std::move(work)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        m_pool.start([this, awaiting] {
            try {
                if constexpr (std::is_void_v<Result>)
                    m_work();
                else
                    m_result.emplace(m_work());
            } catch (...) {
                m_error = std::current_exception();
            }
            // The awaiter lives in the suspended frame, so `this` stays valid until resumed.
            if (QCoreApplication *application = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    application, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
        });
    }

    Result await_resume()
    {
        if (m_error)
            std::rethrow_exception(m_error);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*m_result);
    }

private:
    QThreadPool &m_pool;
    Work m_work;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> m_result{};
    std::exception_ptr m_error;
};

template <typename Work> OnPool<Work> onPool(QThreadPool &pool, Work work)
{
    return OnPool<Work>(pool, std::move(work));
}

// The pool of the file-system seam's disk steps.
QThreadPool &fileIoPool();
// The pool for the CPU work of the stores (decoding and encoding account files), apart from the
// disk pool so that a long encode never holds up a read or rename of another file.
QThreadPool &storeWorkPool();

} // namespace orvo
