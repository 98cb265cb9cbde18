#include "platform/desktop/DesktopNotifier.h"

#include "platform/desktop/NotificationText.h"
#include "platform/desktop/Notifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

// Calls for one window are at least this far apart: a flood makes a handful of them.
constexpr qint64 kCallGapMilliseconds = 1000;
// A server that has not answered by then is taken to have failed; the next call may go.
constexpr int kReplyTimeoutMilliseconds = 5000;
// Why a notification closed, as the service reports it: the user dismissed it.
constexpr uint kDismissedByUser = 2;

// The notification of one window; a child of the window, so it goes with it.
class WindowNotifier final : public QObject {
    Q_OBJECT

public:
    WindowNotifier(QWidget& window, const TNotificationSwitch& notifications)
        : QObject(&window)
        , FWindow(window)
        , FNotifications(notifications)
    {
        FWindow.installEventFilter(this);
        FTimer.setSingleShot(true);
        connect(&FTimer, &QTimer::timeout, this, &WindowNotifier::sendPending);
        // The service's signals, from whichever connection owns its name.
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(actionInvoked(uint, QString)));
        bus.connect(QString(), kPath, kInterface, QStringLiteral("ActivationToken"), this,
                    SLOT(activationToken(uint, QString)));
        bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(notificationClosed(uint, uint)));
    }

    ~WindowNotifier() override
    {
        // The window goes with the program: a notification that could no longer raise it goes too.
        if (FId != 0)
            closeNotification(FId);
    }

    const QWidget& window() const { return FWindow; }

    void lineArrived(const std::string& line)
    {
        ++FUnseen;
        FNewest = line;
        FChanged = true;
        if (!FCallOnItsWay && !FTimer.isActive())
            scheduleSend();
    }

    // The user has seen every line: the count starts again and the notification goes.
    void userLooked()
    {
        FUnseen = 0;
        FChanged = false;
        FNewest.clear();
        FTimer.stop();
        if (FId != 0)
            closeNotification(FId);
        FId = 0;
        // A notification on its way now would only repeat what the user saw.
        FCloseWhenShown = FCallOnItsWay;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &FWindow && event->type() == QEvent::WindowActivate)
            userLooked();
        return QObject::eventFilter(watched, event);
    }

private slots:
    void actionInvoked(uint id, const QString& key)
    {
        if (id == 0 || id != FId || key != kDefaultAction)
            return;
        activateWindow();
    }

    // Sent just before ActionInvoked: the token that lets the window take the focus on Wayland.
    void activationToken(uint id, const QString& token)
    {
        if (id != 0 && id == FId)
            FActivationToken = token;
    }

    void notificationClosed(uint id, uint reason)
    {
        if (id == 0 || id != FId)
            return;
        FId = 0;
        if (reason == kDismissedByUser)
            userLooked();
    }

private:
    void scheduleSend()
    {
        // The first line after a quiet spell goes on the next turn of the loop, with whatever
        // arrives in the same turn.
        const qint64 wait = FSinceCall.isValid() ? kCallGapMilliseconds - FSinceCall.elapsed() : 0;
        FTimer.start(static_cast<int>(std::clamp<qint64>(wait, 0, kCallGapMilliseconds)));
    }

    void sendPending()
    {
        if (!FChanged || FCallOnItsWay)
            return;
        if (!FNotifications.Enabled()) {
            FChanged = false;
            return;
        }
        if (!FKnowCapabilities) {
            askCapabilities();
            return;
        }
        FChanged = false;
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
        hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
        const QString body =
            QString::fromStdString(NotificationText::Body(FNewest, FUnseen, FMarkup));
        // The program's icon is installed under its desktop file's name.
        call << QCoreApplication::applicationName() << FId << QGuiApplication::desktopFileName()
             << FWindow.windowTitle() << body
             << (FActions ? QStringList{kDefaultAction, QStringLiteral("Show")} : QStringList{})
             << hints << -1;
        startCall(call, [this](QDBusPendingCallWatcher& reply) {
            const QDBusPendingReply<uint> id = reply;
            if (id.isError())
                return; // no service, or a failing one: the urgency hint still shows
            FId = id.value();
            if (FCloseWhenShown) {
                closeNotification(FId);
                FId = 0;
            }
        });
    }

    // Which markup and actions the server reads, asked once before the first notification.
    void askCapabilities()
    {
        startCall(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                 QStringLiteral("GetCapabilities")),
                  [this](QDBusPendingCallWatcher& reply) {
                      const QDBusPendingReply<QStringList> capabilities = reply;
                      if (capabilities.isError()) {
                          // No service, or a failing one: the next line asks again.
                          FChanged = false;
                          return;
                      }
                      FKnowCapabilities = true;
                      FMarkup = capabilities.value().contains(QStringLiteral("body-markup"));
                      FActions = capabilities.value().contains(QStringLiteral("actions"));
                      FSinceCall.invalidate(); // the notification itself need not wait
                  });
    }

    // Sends call without waiting; done runs with its answer, its error or its timeout, after
    // which the next call may go.
    void startCall(const QDBusMessage& call, std::function<void(QDBusPendingCallWatcher&)> done)
    {
        FCallOnItsWay = true;
        FSinceCall.start();
        auto* watcher = new QDBusPendingCallWatcher(
            QDBusConnection::sessionBus().asyncCall(call, kReplyTimeoutMilliseconds), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, done = std::move(done)](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    FCallOnItsWay = false;
                    done(*finished);
                    FCloseWhenShown = false;
                    if (FChanged)
                        scheduleSend();
                });
    }

    void closeNotification(uint id)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("CloseNotification"));
        call << id;
        // No answer is awaited: a notification that is already gone is what closing wants.
        static_cast<void>(QDBusConnection::sessionBus().send(call));
    }

    void activateWindow()
    {
        if (!FActivationToken.isEmpty()
            && QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
            // Where Qt's Wayland platform reads it, this token lets the compositor give the
            // window the focus that the click on the notification asked for.
            qputenv("XDG_ACTIVATION_TOKEN", FActivationToken.toUtf8());
        }
        FActivationToken.clear();
        if (FWindow.isMinimized())
            FWindow.showNormal();
        FWindow.show();
        FWindow.raise();
        FWindow.activateWindow();
    }

    QWidget& FWindow;
    const TNotificationSwitch& FNotifications;
    QTimer FTimer;
    QElapsedTimer FSinceCall;
    std::string FNewest;
    int FUnseen = 0;
    // Lines arrived since the last notification was sent.
    bool FChanged = false;
    bool FCallOnItsWay = false;
    bool FCloseWhenShown = false;
    bool FKnowCapabilities = false;
    bool FMarkup = true;
    bool FActions = true;
    // The server's id of the window's notification; 0 while none shows.
    uint FId = 0;
    QString FActivationToken;
};

} // namespace

struct DesktopNotifier::Windows {
    // The notifiers made, one per window; those whose window went are null.
    std::vector<QPointer<WindowNotifier>> notifiers;
};

DesktopNotifier::DesktopNotifier(const TNotificationSwitch& notifications)
    : FNotifications(notifications)
    , FWindows(std::make_unique<Windows>())
{
}

// The notifiers go with their windows, and with the notifier if a window outlives it: they read
// its switch.
DesktopNotifier::~DesktopNotifier()
{
    for (const QPointer<WindowNotifier>& notifier : FWindows->notifiers)
        delete notifier.data();
}

void DesktopNotifier::LineArrived(QWidget& window, const std::string& line)
{
    if (!FNotifications.Enabled())
        return;
    std::erase_if(FWindows->notifiers, [](const auto& notifier) { return notifier.isNull(); });
    auto it = std::find_if(FWindows->notifiers.begin(), FWindows->notifiers.end(),
                           [&](const auto& notifier) { return &notifier->window() == &window; });
    if (it == FWindows->notifiers.end())
        it = FWindows->notifiers.insert(it, new WindowNotifier(window, FNotifications));
    (*it)->lineArrived(line);
}

void DesktopNotifier::WithdrawAll()
{
    for (const QPointer<WindowNotifier>& notifier : FWindows->notifiers) {
        if (notifier)
            notifier->userLooked();
    }
}

#include "DesktopNotifier.moc"
