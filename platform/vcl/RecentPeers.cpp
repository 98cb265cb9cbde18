/*
 * Keeps a most-recent-first list of peers in the user settings and offers it in edit fields
 * through completers. The settings are the only lasting store: RememberPeer reads the list,
 * reorders a copy and hands it to saveList, which writes it and refreshes the model of each field
 * still alive. An event filter on the field makes Down open the full list.
 */
#include "platform/vcl/RecentPeers.h"

#include "platform/addresses/PeerAddress.h"
#include "platform/vcl/controls/TEdit.h"
#include "platform/desktop/UserSettings.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QStringListModel>

#include <algorithm>

namespace {

const std::string kRecentKey = "Peers/Recent";

// Tidies whatever the settings hold without writing it back. The first of two equal entries stays,
// so host1, an empty string, host2, host1 becomes host1, host2.
QStringList recentList()
{
    QStringList list;
    for (const std::string& peer : UserSettings().StringList(kRecentKey).value_or(
             std::vector<std::string>()))
        list.append(QString::fromStdString(peer));
    list.removeAll(QString());
    list.removeDuplicates();
    // Cut only after the repeats are gone, so they take no places: 22 entries with 3 repeats leave
    // 19 and lose nothing more.
    while (list.size() > static_cast<qsizetype>(kRecentPeerCount))
        list.removeLast();
    return list;
}

// The completers' lists, each updated whenever the list changes.
std::vector<QPointer<QStringListModel>>& models()
{
    static std::vector<QPointer<QStringListModel>> all;
    return all;
}

void saveList(const QStringList& list)
{
    std::vector<std::string> peers;
    for (const QString& peer : list)
        peers.push_back(peer.toStdString());
    UserSettings().SetStringList(kRecentKey, peers);
    // A model dies with its field, which turns its QPointer null; such entries are skipped.
    for (const QPointer<QStringListModel>& model : models()) {
        if (model)
            model->setStringList(list);
    }
}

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
        // With the popup open, Down must pass through so that it moves the selection there.
        if (event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down
            && static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier
            && !FCompleter.popup()->isVisible()) {
            // An empty prefix matches every entry, so the whole list opens whatever the field
            // contains.
            FCompleter.setCompletionPrefix(QString());
            FCompleter.complete();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The completer must outlive the filter's use of it; both are children of the same field.
    QCompleter& FCompleter;
};

} // namespace

std::vector<std::string> RecentPeers()
{
    std::vector<std::string> peers;
    for (const QString& peer : recentList())
        peers.push_back(peer.toStdString());
    return peers;
}

void RememberPeer(const std::string& address)
{
    // An IPv6 address as it is written, however it was typed, so that it stands in the list once.
    const QString peer = QString::fromStdString(WrittenPeer(address));
    if (peer.isEmpty())
        return;
    QStringList list = recentList();
    if (!list.isEmpty() && list.constFirst() == peer)
        return; // no write for a send to the same peer as the last
    // Taking the peer out before prepending moves it: host1, host2 becomes host2, host1 when host2
    // is used. A new peer on a full list makes 21 entries, and the loop below drops the oldest.
    list.removeAll(peer);
    list.prepend(peer);
    while (list.size() > static_cast<qsizetype>(kRecentPeerCount))
        list.removeLast();
    saveList(list);
}

void ForgetRecentPeers() { saveList({}); }

void AddRecentPeersCompleter(TEdit& edit)
{
    QLineEdit* field = edit.Widget();
    if (!field)
        return;
    auto* model = new QStringListModel(recentList(), field);
    models().emplace_back(model);
    auto* completer = new QCompleter(model, field);
    // Affects matching only; recentList and RememberPeer compare entries with exact case.
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    field->setCompleter(completer);
    field->installEventFilter(new DownOpensTheList(*field, *completer));
    edit.AddContextMenuEntries([](QMenu& menu) {
        menu.addSeparator();
        QAction* forget = menu.addAction(QStringLiteral("Forget Recent Peers"));
        forget->setEnabled(!recentList().isEmpty());
        QObject::connect(forget, &QAction::triggered, [] { ForgetRecentPeers(); });
    });
}
