// A settings write as a send to a new peer makes it (TRecentPeers::Remember): how long it holds
// the window's thread, what the whole process spends on it (all threads), and how long until the
// file is on the disk; beside it, the same bytes written on the window's thread the plain way (a
// new file, one sync, renamed into place), which is what the window would wait for without a writer
// of its own. The settings live in a folder of the run's own on the real disk (not a memory file
// system, whose syncs cost nothing).

#include "bench/BenchSupport.h"

#include "app/RecentPeers.h"
#include "app/Unit1.h"
#include "platform/desktop/UserSettings.h"
#include "platform/vcl/application/TApplication.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Bench;

namespace {

constexpr int kWrites = 40;

// The plain way, on the calling thread.
void writeAndSync(const std::string& path, const std::string& bytes)
{
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())
        || ::fdatasync(fd) != 0 || ::close(fd) != 0
        || ::rename(temporary.c_str(), path.c_str()) != 0)
        throw std::runtime_error("the reference write failed");
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

} // namespace

int main(int argc, char** argv)
{
    return runWithQt(argc, argv, [] {
        const QTemporaryDir config(QStringLiteral("/var/tmp/udpchat-bench-XXXXXX"));
        if (!config.isValid())
            throw std::runtime_error("no folder for the settings");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        const ChatSession session;
        // A full list, as a user who talks to many has.
        for (int i = 0; i < static_cast<int>(kRecentPeerCount); ++i)
            Form1->RecentPeers().Remember("192.168.100." + std::to_string(i));
        Application->Settings().WaitForWrites();

        std::vector<double> pauseUs;
        std::vector<double> diskMs;
        std::int64_t processNs = 0;
        for (int i = 0; i < kWrites; ++i) {
            const std::int64_t cpuStart = processCpuNs();
            const std::int64_t start = wallNs();
            Form1->RecentPeers().Remember("10.0." + std::to_string(i / 200) + "."
                                          + std::to_string(i % 200));
            const std::int64_t returned = wallNs();
            Application->Settings().WaitForWrites();
            const std::int64_t onDisk = wallNs();
            processNs += processCpuNs() - cpuStart;
            pauseUs.push_back(static_cast<double>(returned - start) / 1e3);
            diskMs.push_back(static_cast<double>(onDisk - start) / 1e6);
        }

        const std::string path = config.filePath("udpchat/udpchat.conf").toStdString();
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("no settings file was written");
        const std::string bytes = file.readAll().toStdString();
        const std::string reference = config.filePath("reference.conf").toStdString();
        std::vector<double> referenceUs;
        std::int64_t referenceProcessNs = 0;
        for (int i = 0; i < kWrites; ++i) {
            const std::int64_t cpuStart = processCpuNs();
            const std::int64_t start = wallNs();
            writeAndSync(reference, bytes);
            referenceUs.push_back(static_cast<double>(wallNs() - start) / 1e3);
            referenceProcessNs += processCpuNs() - cpuStart;
        }

        std::printf("settings file: %zu bytes, %d writes\n", bytes.size(), kWrites);
        std::printf("window's thread held per write: median %.1f us, p90 %.1f us, max %.1f us\n",
                    median(pauseUs), percentile(pauseUs, 0.9),
                    *std::max_element(pauseUs.begin(), pauseUs.end()));
        std::printf("until on the disk: median %.2f ms, max %.2f ms\n", median(diskMs),
                    *std::max_element(diskMs.begin(), diskMs.end()));
        std::printf("whole process CPU per write: %.1f us\n",
                    static_cast<double>(processNs) / kWrites / 1e3);
        std::printf("reference, written and synced on the window's thread: median %.1f us, "
                    "max %.1f us, process CPU %.1f us\n",
                    median(referenceUs), *std::max_element(referenceUs.begin(), referenceUs.end()),
                    static_cast<double>(referenceProcessNs) / kWrites / 1e3);
        row("settings write: window's thread held (median)",
            format("%.1f us", median(pauseUs)), format("%.1f us", median(referenceUs)),
            format("x%.3f", median(pauseUs) / median(referenceUs)), "no disk wait");
        summary("settings_write", format("window held %.1f us (median), on disk %.2f ms",
                                         median(pauseUs), median(diskMs)));
        return 0;
    });
}
