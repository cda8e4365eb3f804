#include "gst_support.h"

#include "support/async.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvo {
namespace {

int threadNice()
{
    errno = 0;
    return ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
}

// A thread made to give way to the UI thread is lowered to nice 10, and one already lower stays
// where it is (an unprivileged thread could not come back up).
TEST(GstBackground, GivingWayLowersToTenAndNeverRaises)
{
    const struct {
        const char *name;
        int before;
        int after;
    } cases[] = {
        {"at the default", 0, 10},
        {"a little lower", 4, 10},
        {"at ten already", 10, 10},
        {"lower than ten", 15, 15},
    };
    for (const auto &c : cases) {
        int seen = -100;
        std::thread([&] {
            ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), c.before);
            gst::giveWayToUi();
            seen = threadNice();
        }).join();
        EXPECT_EQ(seen, c.after) << c.name;
    }
}

// The streaming threads of a pipeline run in the background give way to the UI thread; those of
// an ordinary pipeline keep the priority of the process, also after a background one has run.
TEST(GstBackground, OnlyABackgroundPipelinesStreamingThreadsGiveWay)
{
    ASSERT_TRUE(gst::startStack({}, "The background streaming test"));
    const int ownNice = threadNice();
    // A peer's pipeline is made and started on a thread that gives way (runGivingWayToUi); its
    // streaming threads, which decode, still keep the priority of the process.
    const struct {
        const char *name;
        bool background;
        bool startedGivingWay;
        int expected;
    } cases[] = {
        {"ordinary", false, false, ownNice},
        {"background", true, false, 10},
        {"ordinary after a background one", false, false, ownNice},
        {"ordinary, started from a thread that gives way", false, true, ownNice},
    };
    for (const auto &c : cases) {
        GstElement *pipeline = gst::makeCountedPipeline("orvo-background-test");
        gst_object_ref_sink(pipeline);
        if (c.background)
            gst::runStreamingInBackground(pipeline);
        GError *error = nullptr;
        GstElement *chain = gst_parse_bin_from_description(
            "videotestsrc num-buffers=5 name=source ! queue name=hop ! fakesink sync=false",
            FALSE, &error);
        ASSERT_TRUE(chain && !error) << c.name;
        gst_bin_add(GST_BIN(pipeline), chain);
        // The nice value of each thread that carried a buffer out of the source and the queue.
        struct Seen {
            std::atomic<int> source{-100};
            std::atomic<int> hop{-100};
        } seen;
        const auto record = [](GstPad *, GstPadProbeInfo *, gpointer slot) {
            static_cast<std::atomic<int> *>(slot)->store(threadNice());
            return GST_PAD_PROBE_OK;
        };
        const std::pair<const char *, std::atomic<int> *> watched[] = {{"source", &seen.source},
                                                                       {"hop", &seen.hop}};
        for (const auto &[name, slot] : watched) {
            GstElement *element = gst_bin_get_by_name(GST_BIN(chain), name);
            GstPad *pad = gst_element_get_static_pad(element, "src");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, record, slot, nullptr);
            gst_object_unref(pad);
            gst_object_unref(element);
        }
        GstStateChangeReturn started = GST_STATE_CHANGE_FAILURE;
        const auto start = [&] { started = gst_element_set_state(pipeline, GST_STATE_PLAYING); };
        if (c.startedGivingWay)
            gst::runGivingWayToUi(start);
        else
            start();
        ASSERT_NE(started, GST_STATE_CHANGE_FAILURE) << c.name;
        EXPECT_TRUE(test::processEventsUntil(
            [&] { return seen.source.load() != -100 && seen.hop.load() != -100; }, 10000))
            << c.name;
        EXPECT_EQ(seen.source.load(), c.expected) << c.name;
        EXPECT_EQ(seen.hop.load(), c.expected) << c.name;
        gst::tearDownOnWorker(pipeline);
        gst::waitForTearDowns();
    }
}

} // namespace
} // namespace orvo
