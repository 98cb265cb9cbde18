// The append writer's thread: it gathers what is handed over for a moment, writes it in order,
// and tells the main thread through a queued call when writing pauses or goes on.

#include "platform/desktop/AppendFiles.h"

#include "platform/desktop/PrivateFiles.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

namespace {

// Records wait in chunks of one file's records, one allocation for many: thousands of small
// strings that live for as long as the disk is held up would pin the heap's pages between them.
constexpr std::size_t kChunkBytes = 64 * 1024;

struct Chunk {
    std::string file;
    std::string bytes;
    std::vector<std::size_t> ends; // where each record ends in bytes
};

} // namespace

struct TAppendFileWriter::Impl {
    Impl(std::string folder, std::size_t maxWaitingBytes, TStateChanged stateChanged)
        : folder(std::move(folder))
        , maxWaitingBytes(maxWaitingBytes)
        , stateChanged(std::move(stateChanged))
    {
    }

    void run();
    // Writes batch in order; what could not be written goes back to the front of the queue.
    // Returns the reason of the first failure, empty when all went. Writer thread.
    std::string write(std::deque<Chunk>& batch, bool sync);
    void report(const std::string& problem);

    const std::string folder;
    const std::size_t maxWaitingBytes;
    const TStateChanged stateChanged;
    // Queued calls to the main thread go through it; those still on their way when it goes are
    // dropped with it.
    QObject context;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Chunk> queue;       // under mutex
    std::size_t waitingBytes = 0;  // under mutex: queued and being written
    bool stopping = false;         // under mutex
    std::string unwritten;         // under mutex: set by the thread's last pass

    // The writer thread's own.
    std::string problem;
    std::set<std::string> written;

    std::thread thread;
    bool closed = false; // main thread
};

void TAppendFileWriter::Impl::report(const std::string& now)
{
    if (now == problem)
        return;
    problem = now;
    QMetaObject::invokeMethod(
        &context, [this, now] { stateChanged(now); }, Qt::QueuedConnection);
}

std::string TAppendFileWriter::Impl::write(std::deque<Chunk>& batch, bool sync)
{
    std::string failure;
    std::size_t doneBytes = 0;
    if (std::optional<std::string> folderProblem = PrivateFiles::MakePrivateFolder(folder))
        failure = folder + ": " + *folderProblem;
    // Synced once, with the last chunk of its file in the batch.
    const auto lastOfItsFile = [&batch](std::size_t i) {
        for (std::size_t j = i + 1; j < batch.size(); ++j) {
            if (batch[j].file == batch[i].file)
                return false;
        }
        return true;
    };
    while (failure.empty() && !batch.empty()) {
        Chunk& chunk = batch.front();
        const std::string path = folder + '/' + chunk.file;
        const AppendFiles::TAppendResult result =
            AppendFiles::AppendRecords(path, chunk.bytes, chunk.ends, sync && lastOfItsFile(0));
        if (result.Written > 0 || result.Error.empty())
            written.insert(path);
        doneBytes += result.WrittenBytes;
        if (result.Error.empty() || result.Written == chunk.ends.size()) {
            batch.pop_front();
        } else {
            // The records that went in leave the chunk.
            chunk.bytes.erase(0, result.WrittenBytes);
            chunk.ends.erase(chunk.ends.begin(),
                             chunk.ends.begin() + static_cast<std::ptrdiff_t>(result.Written));
            for (std::size_t& end : chunk.ends)
                end -= result.WrittenBytes;
        }
        if (!result.Error.empty())
            failure = path + ": " + result.Error;
    }
    std::lock_guard lock(mutex);
    waitingBytes -= doneBytes;
    // Older than anything handed over meanwhile: back to the front, in order.
    queue.insert(queue.begin(), std::make_move_iterator(batch.begin()),
                 std::make_move_iterator(batch.end()));
    return failure;
}

void TAppendFileWriter::Impl::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        // Gather a moment's records into one write; while paused, wait longer before trying
        // again.
        const auto pause = problem.empty() ? kGatherTime : kRetryEvery;
        wake.wait_for(lock, pause, [this] { return stopping; });
        const bool last = stopping;
        std::deque<Chunk> batch;
        batch.swap(queue);
        lock.unlock();
        std::string failure = write(batch, last);
        if (last) {
            // Files written earlier in this run are synced too.
            for (const std::string& path : written) {
                const AppendFiles::TAppendResult synced =
                    AppendFiles::AppendRecords(path, {}, {}, true);
                if (failure.empty() && !synced.Error.empty())
                    failure = path + ": " + synced.Error;
            }
            lock.lock();
            std::size_t left = 0;
            for (const Chunk& chunk : queue)
                left += chunk.ends.size();
            if (left > 0)
                unwritten = std::to_string(left) + " records not written: " + failure;
            else if (!failure.empty())
                unwritten = failure;
            return;
        }
        report(failure);
        lock.lock();
    }
}

TAppendFileWriter::TAppendFileWriter(std::string folder, std::size_t maxWaitingBytes,
                                     TStateChanged stateChanged)
    : FImpl(std::make_unique<Impl>(std::move(folder), maxWaitingBytes, std::move(stateChanged)))
{
    FImpl->thread = std::thread([impl = FImpl.get()] { impl->run(); });
}

TAppendFileWriter::~TAppendFileWriter()
{
    // Its report has nowhere to go.
    static_cast<void>(Close());
}

bool TAppendFileWriter::Append(const std::string& fileName, std::string record)
{
    std::lock_guard lock(FImpl->mutex);
    if (FImpl->stopping || FImpl->waitingBytes + record.size() > FImpl->maxWaitingBytes)
        return false;
    FImpl->waitingBytes += record.size();
    const bool wasEmpty = FImpl->queue.empty();
    if (wasEmpty || FImpl->queue.back().file != fileName
        || FImpl->queue.back().bytes.size() + record.size() > kChunkBytes) {
        Chunk chunk{fileName, std::move(record), {}};
        chunk.bytes.reserve(std::max(kChunkBytes, chunk.bytes.size()));
        chunk.ends.push_back(chunk.bytes.size());
        FImpl->queue.push_back(std::move(chunk));
    } else {
        Chunk& last = FImpl->queue.back();
        last.bytes += record;
        last.ends.push_back(last.bytes.size());
    }
    if (wasEmpty)
        FImpl->wake.notify_one();
    return true;
}

std::string TAppendFileWriter::Close()
{
    if (FImpl->closed)
        return {};
    FImpl->closed = true;
    {
        std::lock_guard lock(FImpl->mutex);
        FImpl->stopping = true;
    }
    FImpl->wake.notify_one();
    FImpl->thread.join();
    return FImpl->unwritten;
}
