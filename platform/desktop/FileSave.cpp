#include "platform/desktop/FileSave.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSaveFile>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <utility>

namespace {

struct Save {
    std::string path;
    std::string bytes;
    TFileSaved done;
};

// Main thread only: the saves asked for, the one being written first (its bytes handed over).
std::deque<Save>& saves()
{
    static std::deque<Save> queue;
    return queue;
}

// Helper thread: touches only its own copies of the path and the bytes.
std::string write(const std::string& path, const std::string& bytes)
{
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString().toStdString();
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size()))
        != static_cast<qint64>(bytes.size()))
        return file.errorString().toStdString(); // the destructor drops the new file
    if (!file.commit())
        return file.errorString().toStdString();
    return {};
}

void startNext();

// Main thread, from the event loop.
void finished(const std::string& error)
{
    Save save = std::move(saves().front());
    saves().pop_front();
    startNext();
    if (save.done)
        save.done(error);
}

void startNext()
{
    if (saves().empty())
        return;
    // The application object's destructor waits for the global pool, so a save in progress is
    // finished before the program ends; its report then reaches no one.
    QThreadPool::globalInstance()->start(
        [path = saves().front().path, bytes = std::move(saves().front().bytes)] {
            std::string error = write(path, bytes);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [error = std::move(error)] { finished(error); },
                Qt::QueuedConnection);
        });
}

} // namespace

void SaveFileInBackground(std::string path, std::string bytes, TFileSaved done)
{
    saves().push_back({std::move(path), std::move(bytes), std::move(done)});
    if (saves().size() == 1)
        startNext();
}
