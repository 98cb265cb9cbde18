#include "platform/vcl/application/ExceptionDisplay.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QShortcut>

#include <cstdio>

void ShowExceptionBox(const std::string& caption, const std::string& text, QWidget* blocked)
{
    ShowExceptionBox(caption, text, {}, blocked);
}

void ShowExceptionBox(const std::string& caption, const std::string& text,
                      const std::string& informative, QWidget* blocked)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (informative.empty())
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        else
            std::fprintf(stderr, "%s: %s\n%s\n", caption.c_str(), text.c_str(),
                         informative.c_str());
        return;
    }

    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // Both texts, so that what a screen reader says is what the box shows.
    QString spoken = box.text();
    if (!informative.empty()) {
        box.setInformativeText(QString::fromStdString(informative));
        // Plain like the main text: a host name is never read as markup.
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
        spoken += QStringLiteral("\n") + QString::fromStdString(informative);
    }
    box.setAccessibleDescription(spoken);
    // Qt's box copies itself only on some platforms.
    auto* copy = new QShortcut(QKeySequence::Copy, &box);
    QObject::connect(copy, &QShortcut::activated, &box, [&box, informative] {
        QString copied = box.windowTitle() + QStringLiteral("\n\n") + box.text();
        if (!informative.empty())
            copied += QStringLiteral("\n\n") + QString::fromStdString(informative);
        QGuiApplication::clipboard()->setText(copied);
    });

    // The window may go while the box is open, with its form.
    const QPointer<QWidget> mainWindow(blocked);
    const bool wasEnabled = mainWindow && mainWindow->isEnabled();
    if (mainWindow)
        mainWindow->setEnabled(false);
    box.exec();
    if (mainWindow)
        mainWindow->setEnabled(wasEnabled);
}
