// Hidden windows and the posted-message queue on the main thread.

#include "platform/messages/Messages.h"
#include "tests/support/Pump.h"

#include <QCoreApplication>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using namespace TestSupport;
using ::testing::ElementsAre;

namespace {

// Drives the posted-message queue from the main thread and from a second one, and checks what
// reaches a window's method. The fixture's window appends what it is given to received and answers
// with result. A test posts, pumps until received or a flag of its own shows that the last message
// has come through, and then looks at the entries; SendMessage needs no pumping and gives its
// answer at once. Because the queue keeps its order, a message posted last serves as proof that
// the earlier ones were delivered or dropped.
struct Recorded {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool onMainThread;
};

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The method refers to the fixture's members, so the window has to go before they do;
        // TearDown sees to that.
        window = AllocateHWnd([this](TMessage& m) {
            received.push_back(
                {m.Msg, m.WParam, m.LParam,
                 QThread::currentThread() == QCoreApplication::instance()->thread()});
            m.Result = result;
        });
        ASSERT_NE(window, 0u);
    }

    void TearDown() override
    {
        DeallocateHWnd(window);
        // An empty handler replaces one that may still refer to a test's local variables.
        SetDispatchExceptionHandler({});
    }

    HWND window = 0;
    LRESULT result = 0;
    std::vector<Recorded> received;
};

TEST_F(MessagesTest, PostsFromAnyThreadArriveOnTheMainThreadInOrder)
{
    std::thread poster([this] {
        for (WPARAM i = 0; i < 100; ++i)
            EXPECT_TRUE(PostMessage(window, WM_USER + 1, i, -static_cast<LPARAM>(i)));
    });
    // The main thread waits here, so all 100 messages are queued before the first is handled.
    poster.join();
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 100; }));
    for (WPARAM i = 0; i < 100; ++i) {
        EXPECT_EQ(received[i].wParam, i);
        EXPECT_EQ(received[i].lParam, -static_cast<LPARAM>(i));
        EXPECT_TRUE(received[i].onMainThread);
    }
}

TEST_F(MessagesTest, MessagesToADestroyedWindowAreDropped)
{
    ASSERT_TRUE(PostMessage(window, WM_USER, 1, 0));
    DeallocateHWnd(window);
    EXPECT_FALSE(IsWindow(window));
    // Allocated straight after the other was destroyed, when a reused handle would be most likely
    // to show.
    const HWND other = AllocateHWnd([](TMessage&) {});
    EXPECT_NE(other, window) << "handles are never reused";
    bool marker = false;
    // Posted after the message to the destroyed window, so once marker is set that earlier message
    // has had its turn.
    const HWND markerWindow = AllocateHWnd([&](TMessage&) { marker = true; });
    ASSERT_TRUE(PostMessage(markerWindow, WM_USER, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return marker; }));
    EXPECT_TRUE(received.empty());

    // Cleared first, so that the code read below comes from this PostMessage.
    SetLastError(0);
    EXPECT_FALSE(PostMessage(window, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    DeallocateHWnd(other);
    DeallocateHWnd(markerWindow);
}

TEST_F(MessagesTest, SendMessageGivesTheMethodsResultAndDefaultsAnswerTheSessionQuestion)
{
    result = 42;
    EXPECT_EQ(SendMessage(window, WM_USER + 9, 3, 4), 42);
    EXPECT_THAT(received.size(), 1u);
    EXPECT_EQ(SendMessage(12345678, WM_USER, 0, 0), 0);
    EXPECT_EQ(DefWindowProc(window, WM_QUERYENDSESSION, 0, 0), TRUE);
    EXPECT_EQ(DefWindowProc(window, WM_USER, 0, 0), 0);
}

TEST_F(MessagesTest, TheHookRunsJustBeforeDispatchAndMayDropOrChangeTheMessage)
{
    std::thread poster([this] {
        // The hook's return value decides delivery, so returning the thread check makes message 1
        // arrive only if the hook ran on the main thread.
        PostMessageWithHook(window, WM_USER, 1, 0, [](TMessage& m) {
            m.LParam = MAKELPARAM(7, 9);
            return QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        PostMessageWithHook(window, WM_USER, 2, 0, [](TMessage&) { return false; });
        PostMessage(window, WM_USER, 3, 0);
    });
    poster.join();
    // Two of the three arrive: message 2 is dropped by its hook, and message 3, posted last, shows
    // that the queue has passed it.
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0].wParam, 1u);
    EXPECT_EQ(LOWORD(received[0].lParam), 7);
    EXPECT_EQ(HIWORD(received[0].lParam), 9);
    EXPECT_EQ(received[1].wParam, 3u);
}

TEST_F(MessagesTest, AnExceptionInAMethodGoesToTheHandlerAndTheQueueGoesOn)
{
    std::vector<std::string> caught;
    SetDispatchExceptionHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            caught.push_back(e.what());
        }
    });
    const HWND thrower = AllocateHWnd([](TMessage&) { throw std::runtime_error("boom"); });
    PostMessage(thrower, WM_USER, 0, 0);
    PostMessage(window, WM_USER, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
    EXPECT_THAT(caught, ElementsAre("boom"));
    DeallocateHWnd(thrower);
}

TEST_F(MessagesTest, AWindowMayDestroyItselfWhileHandlingAMessage)
{
    HWND self = 0;
    int calls = 0;
    // self is captured by reference because the handle is known only once AllocateHWnd returns.
    // Both messages are queued before the first is handled, so the second finds its window gone
    // and calls stays 1.
    self = AllocateHWnd([&](TMessage&) {
        ++calls;
        DeallocateHWnd(self);
    });
    PostMessage(self, WM_USER, 0, 0);
    PostMessage(self, WM_USER, 0, 0);
    PostMessage(window, WM_USER, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(calls, 1);
}

TEST(MessagesOffThread, WindowsAreMadeOnlyOnTheMainThread)
{
    // Starts at 1, so the 0 checked below must come from AllocateHWnd.
    HWND made = 1;
    std::thread([&] { made = AllocateHWnd([](TMessage&) {}); }).join();
    EXPECT_EQ(made, 0u);
}

} // namespace
