// The append writer's thread: it gathers what is handed over for a moment, writes it in order,
// and tells the main thread through a queued call when writing pauses or goes on.

#include "platform/desktop/AppendFiles.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace {

struct Record {
    std::string file;
    std::string bytes;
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
    std::string write(std::deque<Record>& batch, bool sync);
    void report(const std::string& problem);

    const std::string folder;
    const std::size_t maxWaitingBytes;
    const TStateChanged stateChanged;
    // Queued calls to the main thread go through it; those still on their way when it goes are
    // dropped with it.
    QObject context;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Record> queue;      // under mutex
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

std::string TAppendFileWriter::Impl::write(std::deque<Record>& batch, bool sync)
{
    std::string failure;
    std::size_t done = 0;      // records of batch written
    std::size_t doneBytes = 0;
    if (std::optional<std::string> folderProblem = AppendFiles::MakePrivateFolder(folder))
        failure = folder + ": " + *folderProblem;
    while (failure.empty() && done < batch.size()) {
        // The run of records for one file.
        const std::string& file = batch[done].file;
        std::vector<std::string> records;
        for (std::size_t i = done; i < batch.size() && batch[i].file == file; ++i)
            records.push_back(std::move(batch[i].bytes));
        const std::string path = folder + '/' + file;
        const AppendFiles::TAppendResult result = AppendFiles::AppendRecords(path, records, sync);
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (i < result.Written)
                doneBytes += records[i].size();
            else
                batch[done + i].bytes = std::move(records[i]);
        }
        if (result.Written > 0 || result.Error.empty())
            written.insert(path);
        done += result.Written;
        if (!result.Error.empty())
            failure = path + ": " + result.Error;
    }
    batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(done));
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
        std::deque<Record> batch;
        batch.swap(queue);
        lock.unlock();
        std::string failure = write(batch, last);
        if (last) {
            // Files written earlier in this run are synced too.
            for (const std::string& path : written) {
                const AppendFiles::TAppendResult synced = AppendFiles::AppendRecords(path, {}, true);
                if (failure.empty() && !synced.Error.empty())
                    failure = path + ": " + synced.Error;
            }
            lock.lock();
            if (!queue.empty())
                unwritten = std::to_string(queue.size()) + " records not written: " + failure;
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
    FImpl->queue.push_back({fileName, std::move(record)});
    if (FImpl->queue.size() == 1)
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
