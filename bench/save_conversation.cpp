// Saving a full conversation box (50,000 lines) with the program's own command, as Ctrl+S runs
// it with the dialog answered at once: how long the command holds the main thread, the longest
// gap between turns of the event loop until the file is on the disk (a timer asks for a turn
// every millisecond; the window answers input at those turns), and how long the save takes.

#include "bench/BenchSupport.h"

#include "app/SaveConversation.h"
#include "app/Unit1.h"
#include "platform/vcl/application/TApplication.h"
#include "platform/vcl/controls/TSaveDialog.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

using namespace Bench;

namespace {

constexpr std::size_t kLineBytes = 9; // with its break, 10 characters: the box is full both ways
constexpr int kRepeats = 5;

struct SaveCost {
    double commandMs = 0; // the command's own time on the main thread (wall)
    double longestGapMs = 0;
    double totalMs = 0; // until the file is complete
};

SaveCost saveOnce(const QString& path, qint64 bytes)
{
    TLibraryHooks hooks = Application->Hooks();
    const TLibraryHooks own = hooks;
    hooks.chooseFileToSave = [&](const TSaveDialog&, TForm*) { return path.toStdString(); };
    Application->SetHooks(std::move(hooks));
    QElapsedTimer clock;
    qint64 lastTurnNs = 0;
    double longestGapNs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGapNs = std::max<double>(longestGapNs, static_cast<double>(now - lastTurnNs));
        lastTurnNs = now;
    });
    ticker.start(1);

    SaveCost cost;
    clock.start();
    SaveConversationAs(*Form1, *Form1->Memo1);
    cost.commandMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // The command's own time counts as a gap too: the loop did not turn during it.
    longestGapNs = std::max<double>(longestGapNs, static_cast<double>(clock.nsecsElapsed()));
    lastTurnNs = clock.nsecsElapsed();
    if (!pumpUntil([&] { return QFileInfo(path).size() == bytes; }, 30s))
        throw std::runtime_error("the file was not written within 30 s");
    cost.totalMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    cost.longestGapMs = longestGapNs / 1e6;
    Application->SetHooks(own);
    return cost;
}

} // namespace

int main(int argc, char** argv)
{
    return runWithQt(argc, argv, [] {
        ChatSession session;
        TMemoLines* box = Form1->Memo1->Lines();
        for (long i = 0; box->Count() < TMemo::kMaxLineCount; ++i) {
            box->Add(numberedText(i, kLineBytes));
            if (i % 1000 == 999)
                Application->ProcessMessages();
        }
        const qint64 bytes = static_cast<qint64>(box->Text().size());
        QTemporaryDir folder;
        std::vector<SaveCost> costs;
        for (int i = 0; i < kRepeats; ++i) {
            const QString path = folder.filePath(QStringLiteral("conversation-%1.txt").arg(i));
            costs.push_back(saveOnce(path, bytes));
            std::printf("save_conversation: %d lines, %lld bytes: command %.2f ms, longest loop "
                        "gap %.2f ms, file complete after %.2f ms\n",
                        box->Count(), static_cast<long long>(bytes), costs.back().commandMs,
                        costs.back().longestGapMs, costs.back().totalMs);
        }
        const auto worst = [&](double SaveCost::*field) {
            double value = 0;
            for (const SaveCost& cost : costs)
                value = std::max(value, cost.*field);
            return value;
        };
        summary("save_conversation",
                format("full box of %d lines (%lld bytes), worst of %d: command %.2f ms on the "
                       "main thread; longest loop gap while saving %.2f ms (goal: within 100 ms); "
                       "file complete after %.2f ms",
                       TMemo::kMaxLineCount, static_cast<long long>(bytes), kRepeats,
                       worst(&SaveCost::commandMs), worst(&SaveCost::longestGapMs),
                       worst(&SaveCost::totalMs)));
        return session.shownErrors().empty() ? 0 : 1;
    });
}
