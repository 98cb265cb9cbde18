#pragma once

// The middle layer of the memo's widget (TMemoWidget.h): the queue of added lines. Added lines wait
// here and go into the document one bounded insert per turn of the event loop; whatever reads or
// edits the memo first puts them all in (flush). Private to the class library (it includes Qt).
// Main thread only; no call fails.

#include "platform/vcl/MemoBounds.h"
#include "platform/vcl/TMemoLimits.h"
#include "platform/vcl/TMemoLineData.h"
#include "platform/vcl/TMemoTesting.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>
#include <string>

class TMemoLineQueue : public TMemoLimits {
public:
    // Queues added, split at its line breaks, each line cut to fit the memo on its own; each
    // line keeps origin, if any, as its block's user data once it is in.
    void add(const std::string& added, const std::optional<TMemoLineOrigin>& origin = {});
    // Puts in every waiting line, in bounded inserts.
    void flush();
    // Forgets the waiting lines and empties the document.
    void clearAll();
    // The bounds to keep to from now on; lowered ones make the oldest lines leave at once.
    void setBounds(MemoBounds::Bounds bounds);
    void observeInserts(std::function<void(const TMemoTesting::Insert&)> observer);

protected:
    explicit TMemoLineQueue(QWidget* parent);

private:
    void dropPendingBeyondLimits();
    void insertNext();
    void insertSome(int maxLines);

    struct PendingLine {
        QString text;
        std::optional<TMemoLineOrigin> origin;
    };
    // Lines added and not yet inserted, oldest first, without their line breaks; with the
    // breaks they hold FPendingLength characters.
    std::deque<PendingLine> FPending;
    qsizetype FPendingLength = 0;
    // The most lines the loop's next insert takes.
    int FLineAllowance = MemoBounds::kFlushLineCount;
    QTimer FInsertTimer;
    QElapsedTimer FSinceInsert;
    std::function<void(const TMemoTesting::Insert&)> FInsertObserver;
};
