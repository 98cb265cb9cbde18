// SIGTERM while a flood comes in, as a session ends: the program ends through its normal close
// and its log holds a record for every datagram it took in, each whole, in order, none missing.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/support/Pump.h"
#include "tests/support/UdpPeer.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

// Whether something in this network namespace has UDP port 5000 bound.
bool port5000Bound()
{
    std::ifstream sockets("/proc/net/udp");
    std::string line;
    while (std::getline(sockets, line)) {
        if (line.find(":1388 ") != std::string::npos)
            return true;
    }
    return false;
}

// Neither the port nor the flood raises an event here: the condition is looked at again on each
// tick of a timer, until the deadline.
bool pumpUntilTicking(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    QTimer tick;
    tick.start(10);
    return PumpUntil(condition, deadline);
}

// The day files' bytes, in order (two around midnight).
std::string logBytes(const QString& folder)
{
    std::string bytes;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        QFile file(folder + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly))
            bytes += file.readAll().toStdString();
    }
    return bytes;
}

long recordsIn(const QString& folder)
{
    const std::string bytes = logBytes(folder);
    return static_cast<long>(std::count(bytes.begin(), bytes.end(), '\n'));
}

std::string numbered(long n)
{
    char text[64];
    std::snprintf(text, sizeof text, "%09ld", n);
    return std::string(text) + std::string(55, 'x');
}

TEST(LogOfTheProgram, SigtermDuringAFloodLeavesARecordOfEveryDatagramTakenIn)
{
    const QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("config/udpchat")));
    {
        QFile settings(home.filePath(QStringLiteral("config/udpchat/udpchat.conf")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[Log]\nKeepALogOfTheConversation=true\n");
    }
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(UDPCHAT_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(pumpUntilTicking([] { return port5000Bound(); }, 20s)) << "the program never bound";

    // A paced flood that the program keeps up with, signalled a second into it.
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread flood([&] {
        UdpPeer peer;
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; !stop; ++i) {
            // The pace is the load under test, not a wait for anything.
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 100));
            peer.sendTo(numbered(i), 5000);
            sent = i + 1;
        }
    });
    // The writer has written some; whatever the window took in since its last write is written
    // only because the close writes it.
    const QString logs = home.filePath(QStringLiteral("data/udpchat/logs"));
    ASSERT_TRUE(pumpUntilTicking([&] { return sent >= 10000 && recordsIn(logs) > 0; }, 20s));
    const long onDiskAtTheSignal = recordsIn(logs);
    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
    const bool finished = program.waitForFinished(30000);
    stop = true;
    flood.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    const std::string bytes = logBytes(logs);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\n') << "the last record is cut";
    static const std::regex record("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d < "
                                   "127\\.0\\.0\\.1:\\d+ (\\d{9})x{55}");
    std::istringstream lines(bytes);
    long expected = 0;
    for (std::string line; std::getline(lines, line); ++expected) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, record)) << "record " << expected << ": " << line;
        ASSERT_EQ(std::stol(match[1]), expected) << "a datagram taken in is missing";
    }
    // Under load (or a sanitizer) the window may lag behind the flood: what it had not taken in
    // is not in the log, but what it had is.
    EXPECT_GT(expected, onDiskAtTheSignal) << "the records taken in since the last write are lost";
    std::printf("%ld datagrams sent, %ld records on disk at the signal, %ld at the end\n",
                sent.load(), onDiskAtTheSignal, expected);
}

} // namespace
