#include "platform/desktop/FileSave.h"

#include "platform/desktop/RegularFiles.h"

#include <QMetaObject>
#include <QObject>
#include <QSaveFile>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <optional>
#include <string>
#include <utility>

struct TFileSaver::Queue {
    struct Save {
        std::string path;
        std::string bytes;
        TFileSaved done;
    };

    // Main thread, from the event loop.
    void finished(const std::string& error)
    {
        Save save = std::move(saves.front());
        saves.pop_front();
        startNext();
        if (save.done)
            save.done(error);
    }

    void startNext()
    {
        if (saves.empty())
            return;
        threads.start([this, path = saves.front().path, bytes = std::move(saves.front().bytes)] {
            // Touches only its own copies of the path and the bytes, and the reports' object,
            // which outlives the thread.
            std::string error = WriteFileWhole(path, bytes);
            QMetaObject::invokeMethod(
                &reports, [this, error = std::move(error)] { finished(error); },
                Qt::QueuedConnection);
        });
    }

    // The saves asked for, the one being written first (its bytes handed over). Main thread.
    std::deque<Save> saves;
    // The threads' reports arrive on it: one on its way as the saver goes is dropped with it.
    QObject reports;
    // Last, so that it goes first: it waits for the save under way.
    QThreadPool threads;
};

std::string WriteFileWhole(const std::string& path, const std::string& bytes)
{
    // The new file would be renamed over whatever is there: a FIFO or a device node is not ours
    // to replace.
    if (std::optional<std::string> problem = RegularFiles::ReplaceProblem(path))
        return *std::move(problem);
    QSaveFile file(QString::fromStdString(path));
    // Unbuffered: a buffer flushed at commit could stop short of its end without a reason.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString().toStdString();
    // A write that stops short (a disk filling up) sets no error; the next one fails with the
    // system's reason. The destructor drops the new file on every early return.
    qint64 written = 0;
    const auto size = static_cast<qint64>(bytes.size());
    while (written < size) {
        const qint64 n = file.write(bytes.data() + written, size - written);
        if (n <= 0)
            return file.errorString().toStdString();
        written += n;
    }
    if (!file.commit())
        return file.errorString().toStdString();
    return {};
}

TFileSaver::TFileSaver()
    : FQueue(std::make_unique<Queue>())
{
    FQueue->threads.setMaxThreadCount(1);
}

TFileSaver::~TFileSaver() = default;

void TFileSaver::SaveInBackground(std::string path, std::string bytes, TFileSaved done)
{
    FQueue->saves.push_back({std::move(path), std::move(bytes), std::move(done)});
    if (FQueue->saves.size() == 1)
        FQueue->startNext();
}
