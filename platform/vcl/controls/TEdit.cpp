#include "platform/vcl/controls/TEdit.h"

#include "platform/vcl/components/TLibraryHooks_p.h"
#include "platform/vcl/controls/TMenuCommands_p.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QStringListModel>

#include <utility>
#include <vector>

namespace {

// Qt's own limit, which an edit without a limit of its own keeps.
constexpr int kUnlimitedMaxLength = 32767;

constexpr char kKeyEnter = '\r';
constexpr char kKeyBackspace = '\b';

// Down in the field opens the whole list when the completer's popup is not already open.
class DownOpensTheList final : public QObject {
public:
    DownOpensTheList(QLineEdit& field, QCompleter& completer)
        : QObject(&field)
        , FCompleter(completer)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down
            && static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier
            && !FCompleter.popup()->isVisible()) {
            FCompleter.setCompletionPrefix(QString());
            FCompleter.complete();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QCompleter& FCompleter;
};

class TEditWidget final : public QLineEdit {
public:
    TEditWidget(TEdit& edit, QWidget* parent)
        : QLineEdit(parent)
        , FEdit(edit)
        , FMenuCommands(*this, edit)
    {
    }

    TMenuCommands& menuCommands() { return FMenuCommands; }

    // The suggestions' list, made with the completer the first time it is asked for.
    QStringListModel& suggestions()
    {
        if (!FSuggestions) {
            FSuggestions = new QStringListModel(this);
            auto* completer = new QCompleter(FSuggestions, this);
            completer->setCaseSensitivity(Qt::CaseInsensitive);
            setCompleter(completer);
            installEventFilter(new DownOpensTheList(*this, *completer));
        }
        return *FSuggestions;
    }

    bool hasSuggestions() const { return FSuggestions != nullptr; }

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
        bool handled = false;
        CallForUserAct([&] {
            FEdit.OnKeyPress(&FEdit, key);
            handled = true;
        });
        // A key whose handler threw is dropped; the handler may have destroyed the field.
        if (!handled || !alive || key == 0)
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

    // Qt's standard entries with the program's commands (TEdit::AddMenuCommand).
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu* menu = createStandardContextMenu();
        FMenuCommands.fill(*menu);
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
    TMenuCommands FMenuCommands;
    QStringListModel* FSuggestions = nullptr; // a child: deleted with the widget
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

void TEdit::AddMenuCommand(TMenuCommand command)
{
    if (auto* widget = static_cast<TEditWidget*>(Widget()))
        widget->menuCommands().add(std::move(command));
}

std::vector<std::string> TEdit::Suggestions() const
{
    std::vector<std::string> suggestions;
    auto* widget = static_cast<TEditWidget*>(Widget());
    if (widget && widget->hasSuggestions()) {
        for (const QString& suggestion : widget->suggestions().stringList())
            suggestions.push_back(suggestion.toStdString());
    }
    return suggestions;
}

void TEdit::SetSuggestions(const std::vector<std::string>& suggestions)
{
    auto* widget = static_cast<TEditWidget*>(Widget());
    if (!widget)
        return;
    QStringList list;
    for (const std::string& suggestion : suggestions)
        list.append(QString::fromStdString(suggestion));
    widget->suggestions().setStringList(list);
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
