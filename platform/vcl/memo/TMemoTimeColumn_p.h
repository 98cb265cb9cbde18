#pragma once

// The memo's column of times, private to the class library (it includes Qt): a narrow strip at
// the left of the memo's text, drawn as an editor draws its line numbers, that shows beside the
// first row of each line with an origin when it came ("14:03", and the date when it was not
// today). It lives only while shown; the text, its selection and what is copied are the
// document's and never include it. Main thread only; no call fails.

#include <QStringList>
#include <QWidget>

class TMemoWidget;

class TMemoTimeColumn final : public QWidget {
public:
    // Shows itself at the left of memo, which makes room for it, and follows its scrolling and
    // changes. Whoever deletes it gives the room back.
    explicit TMemoTimeColumn(TMemoWidget& memo);

    // Takes the memo's left edge, its full height.
    void place();
    // The labels of the lines in view, top to bottom.
    QStringList labels() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Calls found(top, label) for each line in view that has an origin, top to bottom.
    template <typename Found> void forLinesInView(Found found) const;
    void widen(int width);

    TMemoWidget& FMemo;
    int FWidth = 0;
};
