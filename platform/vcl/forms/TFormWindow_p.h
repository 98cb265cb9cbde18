#pragma once

// The form's window widget, private to the class library (it includes Qt); only TForm.cpp
// includes it, and defines closeEvent there, beside the hooks it calls. Main thread.

#include "platform/vcl/controls/LayoutColors_p.h"

#include <QEvent>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <algorithm>
#include <tuple>
#include <vector>

class QCloseEvent;
class TForm;

// The form's window. Until the window manager's frame is known (after the first show), it keeps
// the outer size the form asked for, then shrinks the client area so that the frame fits into it.
class TFormWindow final : public QWidget {
public:
    explicit TFormWindow(TForm& form)
        : FForm(form)
    {
    }

    // The colours the form's layout gives the window.
    TLayoutColors& layoutColors() { return FLayoutColors; }

    QSize outerSize() const { return FOuterSizePending ? FOuterSize : frameGeometry().size(); }

    void setOuterSize(const QSize& size)
    {
        FOuterSize = size;
        if (FOuterSizePending)
            resize(size);
        else
            resize(size - frameExtent());
    }

    void setControlTabOrder(QWidget* control, int tabOrder)
    {
        std::erase_if(FTabStops, [](const TabStop& stop) { return stop.control.isNull(); });
        auto it = std::find_if(FTabStops.begin(), FTabStops.end(),
                               [control](const TabStop& stop) { return stop.control == control; });
        if (it == FTabStops.end())
            FTabStops.push_back({control, tabOrder, FNextSerial++});
        else
            it->order = tabOrder;
        std::sort(FTabStops.begin(), FTabStops.end(), [](const TabStop& a, const TabStop& b) {
            return std::tie(a.order, a.serial) < std::tie(b.order, b.serial);
        });
        for (std::size_t i = 1; i < FTabStops.size(); ++i)
            QWidget::setTabOrder(FTabStops[i - 1].control, FTabStops[i].control);
    }

protected:
    bool event(QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            // Qt's tab chain is a ring, so its idea of the first control on activation is not
            // the first in tab order.
            if (!focusWidget()) {
                if (QWidget* first = firstTabStop())
                    first->setFocus(Qt::ActiveWindowFocusReason);
            }
            applyOuterSizeOnceFrameKnown();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
            applyOuterSizeOnceFrameKnown();
            break;
        default:
            break;
        }
        return QWidget::event(event);
    }

    void closeEvent(QCloseEvent* event) override;

private:
    struct TabStop {
        QPointer<QWidget> control;
        int order = 0;
        int serial = 0;
    };

    QWidget* firstTabStop() const
    {
        for (const TabStop& stop : FTabStops) {
            QWidget* control = stop.control;
            if (control && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus)
                && control->isVisibleTo(this))
                return control;
        }
        return nullptr;
    }

    QSize frameExtent() const { return frameGeometry().size() - size(); }

    void applyOuterSizeOnceFrameKnown()
    {
        if (!FOuterSizePending || !isVisible() || frameExtent().isNull())
            return;
        FOuterSizePending = false;
        if (!FOuterSize.isEmpty())
            resize(FOuterSize - frameExtent());
    }

    TForm& FForm;
    TLayoutColors FLayoutColors{*this};
    QSize FOuterSize = size();
    // No frame is known before the window is first shown (and none ever without a window manager).
    bool FOuterSizePending = true;
    std::vector<TabStop> FTabStops;
    int FNextSerial = 0;
};
