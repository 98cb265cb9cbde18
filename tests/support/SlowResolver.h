#pragma once

// A name server that answers only when the test lets it: each lookup waits on its helper thread
// until release(). Its state is shared with the helper threads, so a lookup still finishing
// after the test has ended touches nothing that is gone.

#include "platform/winsock/WinsockTesting.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace TestSupport {

class SlowResolver {
public:
    explicit SlowResolver(Winsock::Testing::ResolveResult answer)
        : m_state(std::make_shared<State>())
    {
        m_state->answer = std::move(answer);
    }

    ~SlowResolver() { release(); }

    SlowResolver(const SlowResolver&) = delete;
    SlowResolver& operator=(const SlowResolver&) = delete;

    void install()
    {
        Winsock::Testing::SetResolver([state = m_state](const std::string&) {
            std::unique_lock lock(state->mutex);
            state->answered.wait(lock, [&] { return state->released; });
            return state->answer;
        });
    }

    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->answered.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable answered;
        bool released = false;
        Winsock::Testing::ResolveResult answer;
    };

    std::shared_ptr<State> m_state;
};

} // namespace TestSupport
