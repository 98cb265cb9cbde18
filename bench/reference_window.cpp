// The smallest Qt Widgets program with the chat window's three controls where the chat window has
// them: two single-line fields and a multi-line box. The start-up and memory benchmark
// measures the chat program against it.

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Chatting"));
    window.setGeometry(192, 114, 783, 540);

    QLineEdit message(QStringLiteral("Edt_Msg"), &window);
    message.setGeometry(144, 440, 377, 21);
    QLineEdit address(QStringLiteral("127.0.0.1"), &window);
    address.setGeometry(144, 56, 377, 21);
    QPlainTextEdit conversation(&window);
    conversation.setGeometry(144, 88, 377, 337);

    window.show();
    return app.exec();
}
