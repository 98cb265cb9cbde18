/*
 * Shows an error text in a modal box with its own event loop, or prints it to stderr when the
 * application object is not a QApplication.
 */
#include "platform/vcl/ExceptionDisplay.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPointer>
#include <QShortcut>

#include <cstdio>

void ShowExceptionBox(const std::string& caption, const std::string& text, QWidget* blocked)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return;
    }

    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // Qt's box copies itself only on some platforms.
    auto* copy = new QShortcut(QKeySequence::Copy, &box);
    // Capturing box by reference holds because the shortcut is its child and the connection ends
    // with it.
    QObject::connect(copy, &QShortcut::activated, &box, [&box] {
        QGuiApplication::clipboard()->setText(box.windowTitle() + QStringLiteral("\n\n")
                                              + box.text());
    });

    // The window may go while the box is open, with its form.
    const QPointer<QWidget> mainWindow(blocked);
    // A window that was already disabled, for instance by an outer box, must stay disabled when
    // this one closes.
    const bool wasEnabled = mainWindow && mainWindow->isEnabled();
    if (mainWindow)
        mainWindow->setEnabled(false);
    box.exec();
    if (mainWindow)
        mainWindow->setEnabled(wasEnabled);
}
