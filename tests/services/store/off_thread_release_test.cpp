#include "services/store/off_thread_release.h"
#include "support/async.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace orvo {
namespace {

// Records the thread its last copy was destroyed on.
struct ReleaseProbe {
    struct Record {
        std::atomic<QThread *> destroyedOn{nullptr};
    };
    std::shared_ptr<Record> record;

    ReleaseProbe() = default;
    explicit ReleaseProbe(std::shared_ptr<Record> into) : record(std::move(into)) {}
    ReleaseProbe(ReleaseProbe &&other) noexcept = default;
    ReleaseProbe &operator=(ReleaseProbe &&other) noexcept = default;
    ~ReleaseProbe()
    {
        if (record)
            record->destroyedOn = QThread::currentThread();
    }
};

TEST(OffThreadRelease, DropsTheValueOnAWorkerOnlyAfterTheCurrentEvent)
{
    auto record = std::make_shared<ReleaseProbe::Record>();
    releaseOffThread(ReleaseProbe(record));
    // Copies that frames of the current event still hold must go first, so nothing is dropped
    // before the UI thread returns to its event loop.
    QThread::msleep(50);
    EXPECT_EQ(record->destroyedOn.load(), nullptr);

    ASSERT_TRUE(test::processEventsUntil([&record] { return record->destroyedOn != nullptr; }));
    EXPECT_NE(record->destroyedOn.load(), QThread::currentThread());
}

} // namespace
} // namespace orvo
