#pragma once

// The queue of the memo's added lines, owned by the memo's widget (TMemoWidget_p.h). Added lines
// wait here and go into the widget's document one bounded insert per turn of the event loop;
// whatever reads or edits the memo first puts them all in (flush). Private to the class library
// (it includes Qt). Main thread only; no call fails.

#include "platform/vcl/memo/MemoBounds.h"
#include "platform/vcl/memo/TMemoLineData_p.h"
#include "platform/vcl/memo/TMemoTesting.h"

#include <QChar>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <bitset>
#include <deque>
#include <optional>
#include <string>

class QPlainTextEdit;
class QTextCursor;

class TMemoLineQueue {
public:
    // Inserts into edit's document, keeping to bounds, which the owner may change meanwhile; both
    // must outlive the queue.
    TMemoLineQueue(QPlainTextEdit& edit, const MemoBounds::Bounds& bounds);
    TMemoLineQueue(const TMemoLineQueue&) = delete;
    TMemoLineQueue& operator=(const TMemoLineQueue&) = delete;

    // Queues added, split at its line breaks, each line cut to fit the memo on its own; each
    // line keeps origin, if any, as its block's user data once it is in.
    void add(const std::string& added, const std::optional<TMemoLineOrigin>& origin = {});
    // Puts in every waiting line, in bounded inserts.
    void flush();
    // Forgets the waiting lines (the owner empties the document).
    void clear();
    // Drops the waiting lines that the bounds, lowered now, could not hold.
    void dropPendingBeyondBounds();
    // The memo was shown or restored: what waits goes in before it paints.
    void shown();
    // The memo's lines were painted, now: the next paint of an insert waits a frame from here.
    void painted();
    void observeInserts(TMemoTesting::InsertObserver observer);

private:
    // Whether the memo can be seen: shown, in a window that is not minimised.
    bool seen() const;
    void insertNext();
    bool nextInsertTakesAll() const;
    void insertSome(int maxLines);
    void insertQuietly(QTextCursor& cursor, const QString& text);
    void paintAgain();

    QPlainTextEdit& FEdit;
    const MemoBounds::Bounds& FBounds;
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
    // The writing systems of the lines inserted so far. The first line in another one goes in on
    // an insert of its own: the fonts it needs are looked for and loaded as it is laid out, which
    // can take tens of milliseconds, and no earlier insert's cost foretells that.
    std::bitset<QChar::ScriptCount> FScriptsInserted;
    // Lines wait because the memo could not be seen; shown puts them in.
    bool FOutOfSight = false;
    QTimer FInsertTimer;
    QElapsedTimer FSinceInsert;
    // Since the memo last painted, or was last let paint what went in; ends a hold on its
    // painting.
    QElapsedTimer FSincePaint;
    QTimer FPaintTimer;
    TMemoTesting::InsertObserver FInsertObserver;
};
