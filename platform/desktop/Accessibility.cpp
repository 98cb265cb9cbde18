/*
 * Gives assistive technology its own view of line edits, message boxes and plain top-level
 * widgets. A factory registered with Qt is handed a class name and an object, and answers with an
 * adapter, or null to leave the object to the other factories. The adapters keep no copy of the
 * text or state: each request reads the live widget, and edits go straight back to it. Pressing
 * Enter is the exception to direct calls, since it travels through the event queue.
 */
#include "platform/desktop/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>

namespace {

// A one-line edit: its text for reading and editing, and the action that presses Enter.
class TLineEditAccessible final : public QAccessibleWidget,
                                  public QAccessibleTextInterface,
                                  public QAccessibleEditableTextInterface {
public:
    explicit TLineEditAccessible(QLineEdit* edit)
        : QAccessibleWidget(edit, QAccessible::EditableText)
    {
    }

    // The result is a bare void pointer that the caller reads as exactly the requested interface.
    // With several base classes each one sits at its own address, so the cast to the matching base
    // must come before the conversion to void.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        // Other interfaces, the action interface among them, come from the base class.
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Value)
            return edit()->text();
        return QAccessibleWidget::text(type);
    }

    void setText(QAccessible::Text type, const QString& text) override
    {
        if (type != QAccessible::Value) {
            QAccessibleWidget::setText(type, text);
            return;
        }
        // A read-only field ignores the request, as it would ignore typing.
        if (!edit()->isReadOnly())
            edit()->setText(text);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // The two flags are set as opposites from the same property, so a client never sees a
        // field that is both editable and read-only.
        state.editable = !edit()->isReadOnly();
        state.readOnly = edit()->isReadOnly();
        state.selectableText = true;
        return state;
    }

    // --- actions

    QStringList actionNames() const override
    {
        // The base class's own actions stay available; activate is added only while the field is
        // enabled.
        QStringList names = QAccessibleWidget::actionNames();
        if (edit()->isEnabled())
            names << QString::fromLatin1(kActivateAction);
        return names;
    }

    QString localizedActionDescription(const QString& name) const override
    {
        if (name == QLatin1String(kActivateAction))
            return QStringLiteral("Press Enter in the field");
        return QAccessibleWidget::localizedActionDescription(name);
    }

    QStringList keyBindingsForAction(const QString& name) const override
    {
        if (name == QLatin1String(kActivateAction))
            return {QStringLiteral("Return")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

    void doAction(const QString& name) override
    {
        if (name != QLatin1String(kActivateAction)) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // Checked again here because the field may have been disabled since the client read the
        // action names.
        if (!edit()->isEnabled())
            return;
        // Posted, so the key is handled by the event loop like a typed one: what Enter sets off
        // (a send, an error box) must not run inside the assistive technology's request.
        const QString enter(QChar(u'\r'));
        // The event queue takes ownership of both events and keeps their order, so the press
        // arrives before the release. If the field is destroyed first, Qt discards them with it.
        QCoreApplication::postEvent(
            edit(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, enter));
        QCoreApplication::postEvent(
            edit(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, enter));
    }

    // --- text

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // A line edit has at most one selection, so only index 0 can match; otherwise both offsets
        // stay 0.
        if (selectionIndex == 0 && edit()->hasSelectedText()) {
            *startOffset = edit()->selectionStart();
            *endOffset = edit()->selectionEnd();
        }
    }

    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }

    // With room for just one selection, adding one replaces whatever was selected.
    void addSelection(int startOffset, int endOffset) override
    {
        setSelection(0, startOffset, endOffset);
    }

    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            edit()->deselect();
    }

    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        // Offsets come in as start and end, while QLineEdit wants start and length: 2 and 5 become
        // start 2, length 3.
        if (selectionIndex == 0)
            edit()->setSelection(startOffset, endOffset - startOffset);
    }

    int cursorPosition() const override { return edit()->cursorPosition(); }

    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }

    QString text(int startOffset, int endOffset) const override
    {
        const auto [start, end] = clamped(startOffset, endOffset);
        return edit()->text().mid(start, end - start);
    }

    int characterCount() const override { return static_cast<int>(edit()->text().size()); }

    // Qt tells where the caret is, not where each character is: only the caret's is known.
    QRect characterRect(int offset) const override
    {
        if (offset != edit()->cursorPosition())
            return {};
        // The caret rectangle is relative to the widget, but accessibility clients expect screen
        // coordinates, hence the mapping.
        const QRect caret = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        return QRect(edit()->mapToGlobal(caret.topLeft()), caret.size());
    }

    int offsetAtPoint(const QPoint& point) const override
    {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }

    void scrollToSubstring(int startIndex, int endIndex) override
    {
        // The end is visited first and the start last, so the field scrolls towards both and the
        // caret is left at startIndex.
        edit()->setCursorPosition(endIndex);
        edit()->setCursorPosition(startIndex);
    }

    // One run without attributes over the whole text.
    QString attributes(int /*offset*/, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    // --- editing

    void deleteText(int startOffset, int endOffset) override
    {
        replaceText(startOffset, endOffset, {});
    }

    // An empty range removes nothing. An offset past the end is pulled back to it, so the text is
    // appended.
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }

    void replaceText(int startOffset, int endOffset, const QString& text) override
    {
        if (edit()->isReadOnly())
            return;
        const auto [start, end] = clamped(startOffset, endOffset);
        const QString old = edit()->text();
        edit()->setText(old.left(start) + text + old.mid(end));
        // setText leaves the caret at the end of the field, so it is put back just after the new
        // text. Replacing 1 to 3 of "hello" with "ipp" gives "hipplo" with the caret at 4.
        edit()->setCursorPosition(start + static_cast<int>(text.size()));
    }

private:
    // The cast holds because the constructor accepts nothing but a QLineEdit.
    QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }

    // Offsets within the text, start not after end; an end of -1 means the end of the text.
    std::pair<int, int> clamped(int startOffset, int endOffset) const
    {
        const int count = characterCount();
        // The end is settled first, since it is the upper limit for the start. For "hello", 1 and
        // -1 give 1 to 5, while 7 and 3 give the empty range 3 to 3.
        const int end = endOffset < 0 ? count : std::clamp(endOffset, 0, count);
        return {std::clamp(startOffset, 0, end), end};
    }
};

// The error box: an alert that carries its text as its description.
class TMessageBoxAccessible final : public QAccessibleWidget {
public:
    explicit TMessageBoxAccessible(QMessageBox* box)
        : QAccessibleWidget(box, QAccessible::AlertMessage)
    {
    }

    QString text(QAccessible::Text type) const override
    {
        const QString own = QAccessibleWidget::text(type);
        // A description set on the box itself wins; the message text only fills in for an empty
        // one.
        if (type == QAccessible::Description && own.isEmpty())
            return static_cast<QMessageBox*>(widget())->text();
        return own;
    }
};

QAccessibleInterface* createInterface(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    // Qt asks again with each base class's name when a class gets no answer, so classes derived
    // from QLineEdit arrive here too.
    if (className == QLatin1String("QLineEdit"))
        return new TLineEditAccessible(static_cast<QLineEdit*>(widget));
    if (className == QLatin1String("QMessageBox"))
        return new TMessageBoxAccessible(static_cast<QMessageBox*>(widget));
    // A form's window is a plain widget, which Qt would present as a pane.
    if (className == QLatin1String("QWidget") && widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

} // namespace

void InstallAccessibleInterfaces()
{
    // Qt asks the factory installed last first, so this one comes after Qt's own widgets'.
    static const bool installed = [] {
        // Initialising a local static runs this once, however often the function is called.
        QAccessible::installFactory(createInterface);
        return true;
    }();
    static_cast<void>(installed);
}
