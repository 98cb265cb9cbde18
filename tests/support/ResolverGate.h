#pragma once

// A name server that answers only when the test lets it: every lookup waits on its helper thread
// until release(), then gets the one answer. Its state is shared with the helper threads, so a
// lookup still finishing after the test has ended touches nothing that is gone.

#include "platform/winsock/WinsockTesting.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace TestSupport {

class ResolverGate {
public:
    explicit ResolverGate(Winsock::ResolveResult answer)
        : m_state(std::make_shared<State>())
    {
        m_state->answer = std::move(answer);
    }

    ~ResolverGate() { release(); }

    ResolverGate(const ResolverGate&) = delete;
    ResolverGate& operator=(const ResolverGate&) = delete;

    // Installs the gate as the sockets layer's resolver, until Winsock::Testing::Reset().
    void install()
    {
        auto token = std::make_shared<Token>(m_state);
        Winsock::Testing::SetResolver([state = m_state, token](const std::string&) {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->released; });
            return state->answer;
        });
    }

    // Lets every waiting and later lookup answer. Idempotent.
    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }

    // Waits until no copy of the installed resolver is left: the layer's own (gone after
    // Winsock::Testing::Reset()) and each helper thread's, which it keeps until it has posted its
    // completion. Once this holds, whatever the lookups post is in the queue.
    bool helperDone(std::chrono::milliseconds deadline = std::chrono::seconds(5)) const
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, deadline, [&] { return m_state->helpersGone; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        bool helpersGone = false;
        Winsock::ResolveResult answer;
    };

    // Travels inside the installed resolver; the last copy's end says that no helper holds it.
    struct Token {
        explicit Token(std::shared_ptr<State> state)
            : state(std::move(state))
        {
        }
        ~Token()
        {
            std::lock_guard lock(state->mutex);
            state->helpersGone = true;
            state->changed.notify_all();
        }
        std::shared_ptr<State> state;
    };

    std::shared_ptr<State> m_state;
};

} // namespace TestSupport
