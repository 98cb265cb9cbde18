#include "platform/vcl/controls/TEdit.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

#include <utility>
#include <vector>

namespace {

// Qt's own limit, which an edit without a limit of its own keeps.
constexpr int kUnlimitedMaxLength = 32767;

constexpr char kKeyEnter = '\r';
constexpr char kKeyBackspace = '\b';

class TEditWidget final : public QLineEdit {
public:
    TEditWidget(TEdit& edit, QWidget* parent)
        : QLineEdit(parent)
        , FEdit(edit)
    {
    }

    void addContextMenuEntries(std::function<void(QMenu&)> entries)
    {
        FContextMenuEntries.push_back(std::move(entries));
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        const QByteArray text = event->text().toUtf8();
        if (!FEdit.OnKeyPress || (!enter && text.isEmpty())) {
            QLineEdit::keyPressEvent(event);
            return;
        }
        // A multibyte character reaches the handler as its lead byte.
        const char typed = enter ? kKeyEnter : text.at(0);
        char key = typed;
        const QPointer<TEditWidget> alive(this);
        try {
            FEdit.OnKeyPress(&FEdit, key);
        } catch (...) {
            TWinControl::HandleControlError(std::current_exception());
            return;
        }
        // The handler may have destroyed the field.
        if (!alive || key == 0)
            return;
        if (key == typed) {
            QLineEdit::keyPressEvent(event);
            return;
        }
        pressReplacement(key);
    }

    void focusInEvent(QFocusEvent* event) override
    {
        const bool hadSelection = hasSelectedText();
        QLineEdit::focusInEvent(event);
        const Qt::FocusReason reason = event->reason();
        // Coming back from a menu or from another window is not entering the field anew.
        const bool returning = reason == Qt::PopupFocusReason
                               || (reason == Qt::ActiveWindowFocusReason && FLeftWithWindow);
        FLeftWithWindow = false;
        if (reason == Qt::MouseFocusReason || returning)
            return;
        // Qt selects by itself only on Tab and shortcuts; the window's first activation counts too.
        if (FEdit.AutoSelect())
            selectAll();
        else if (!hadSelection)
            deselect();
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        FLeftWithWindow = event->reason() == Qt::ActiveWindowFocusReason;
        QLineEdit::focusOutEvent(event);
    }

    // Qt's standard entries, then those added (TEdit::AddContextMenuEntries).
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu* menu = createStandardContextMenu();
        for (const auto& entries : FContextMenuEntries)
            entries(*menu);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }

private:
    // Types the character the handler put in place of the one typed; one that cannot be typed
    // on its own (a lone byte of a multibyte character) is dropped.
    void pressReplacement(char key)
    {
        if (key == kKeyEnter || key == kKeyBackspace) {
            QKeyEvent replaced(QEvent::KeyPress,
                               key == kKeyEnter ? Qt::Key_Return : Qt::Key_Backspace,
                               Qt::NoModifier, QString(QChar::fromLatin1(key)));
            QLineEdit::keyPressEvent(&replaced);
        } else if (key >= 0x20 && key < 0x7F) {
            QKeyEvent replaced(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                               QString(QChar::fromLatin1(key)));
            QLineEdit::keyPressEvent(&replaced);
        }
    }

    TEdit& FEdit;
    std::vector<std::function<void(QMenu&)>> FContextMenuEntries;
    // The focus went away only because the window was deactivated.
    bool FLeftWithWindow = false;
};

constexpr auto edit = &PublishedAs<TEdit>;
} // namespace

TEdit::TEdit(TComponent* owner)
    : TWinControl(owner, new TEditWidget(*this, ParentWidgetOf(owner)), 121, 21)
{
    Widget()->setMaxLength(kUnlimitedMaxLength);
}

QLineEdit* TEdit::Widget() const { return static_cast<QLineEdit*>(ControlWidget()); }

void TEdit::AddContextMenuEntries(std::function<void(QMenu& menu)> entries)
{
    if (auto* widget = static_cast<TEditWidget*>(Widget()))
        widget->addContextMenuEntries(std::move(entries));
}

std::string TEdit::Text() const
{
    return Widget() ? Widget()->text().toStdString() : std::string();
}

void TEdit::SetText(const std::string& text)
{
    if (Widget())
        Widget()->setText(QString::fromStdString(text));
}

void TEdit::SetMaxLength(int value)
{
    FMaxLength = value;
    if (Widget())
        Widget()->setMaxLength(value > 0 ? value : kUnlimitedMaxLength);
}

const TPublishedTable& TEdit::Published() const
{
    using Value = TPropertyValue;
    static const TPublishedTable table{
        &TWinControl::Published(),
        {
            {"Text", [](TComponent& c, const Value& v) { edit(c).SetText(v.AsString()); }},
            {"MaxLength",
             [](TComponent& c, const Value& v) { edit(c).SetMaxLength(v.AsInteger()); }},
            {"AutoSelect",
             [](TComponent& c, const Value& v) { edit(c).SetAutoSelect(v.AsBoolean()); }},
        },
        {PublishedEvent<TEdit, TKeyPressEvent>("OnKeyPress", &TEdit::OnKeyPress)}};
    return table;
}
