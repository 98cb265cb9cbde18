#pragma once

// The memo's widget, private to the class library (it includes Qt); only the memo's own files
// include it.
// It knows nothing of TMemo: the memo hands it its bounds (setBounds). It owns the queue of added
// lines (TMemoLineQueue_p.h) and keeps its document within its bounds with the functions of
// MemoBounds_p.h. Main thread only; no call fails.

#include "platform/vcl/controls/TMenuCommands_p.h"
#include "platform/vcl/memo/MemoBounds.h"
#include "platform/vcl/memo/TMemoLineQueue_p.h"
#include "platform/vcl/memo/TMemoTesting.h"

#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QContextMenuEvent;
class QEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMenu;
class QMimeData;
class QPaintEvent;
class QPoint;
class QResizeEvent;
class QShowEvent;
class TMemoTimeColumn;
class TObject;

// Added lines wait in a queue and go into the document one bounded insert per turn of the event
// loop, at most once a frame and not while the memo is hidden or its window minimised; whatever
// reads, edits or pastes into the memo first has them all put in, and so does showing it. After every
// change the oldest lines leave until the memo is within its bound.
class TMemoWidget final : public QPlainTextEdit {
public:
    // sender: the memo, handed to the program's menu commands.
    TMemoWidget(QWidget* parent, TObject& sender);

    // Queues added, split at its line breaks, each line cut to fit the memo on its own; each
    // line keeps origin, if any.
    void add(const std::string& added, const std::optional<TMemoLineOrigin>& origin = {})
    {
        FQueue.add(added, origin);
    }
    // Forgets the waiting lines and empties the document.
    void clearAll();
    // The bounds to keep to from now on; lowered ones make the oldest lines leave at once.
    void setBounds(MemoBounds::Bounds bounds);
    void observeInserts(TMemoTesting::InsertObserver observer);

    int lineCount();
    QString line(int index);
    QString allText();

    // Who sent line index, if it was added with its origin.
    std::optional<TMemoLineOrigin> origin(int index);

    // The program's commands in the context menu.
    TMenuCommands& menuCommands() { return FMenuCommands; }
    // The origin of the line the context menu last opened on, from its opening until it opens
    // again (its commands run once it has closed); none when that line has none.
    const std::optional<TMemoLineOrigin>& menuLine() const { return FMenuLine; }

    // Shows or hides the column of times beside the lines that have an origin
    // (TMemoTimeColumn_p.h). Hidden, it does not exist.
    void setShowTimes(bool show);
    bool showsTimes() const { return FTimeColumn != nullptr; }
    // The labels the column shows for the lines in view, top to bottom; none when hidden.
    QStringList shownTimes();

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The column reads the layout of the lines in view and takes room at the left.
    friend class TMemoTimeColumn;
    void setTimeColumnMargin(int width) { setViewportMargins(width, 0, 0, 0); }

    const TMemoLineOrigin* originAt(const QPoint& position) const;

    // Declared before the queue, which keeps a reference to them.
    MemoBounds::Bounds FBounds;
    TMemoLineQueue FQueue{*this, FBounds};
    TMenuCommands FMenuCommands;
    std::optional<TMemoLineOrigin> FMenuLine;
    TMemoTimeColumn* FTimeColumn = nullptr; // a child: deleted with the widget
};
