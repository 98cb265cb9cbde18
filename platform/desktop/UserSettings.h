#pragma once

// The user's settings: a handful of values the program keeps between runs, in the INI text of
// ~/.config/udpchat/udpchat.conf (under $XDG_CONFIG_HOME when it is set). The application object
// owns the store (TApplication::Settings) and hands it to those who use it. Keys are
// "Section/Key" ("Notifications/NotifyWhenAMessageArrives"); values are strings, lists of
// strings (a list is kept as a list of strings, whatever they hold) and truth values.
//
// What the user had is never lost: the file is read once, only when it is a regular file of at
// most 1 MiB that reads whole as settings; otherwise the defaults hold, standard error says why
// in one line, and the file is never written this run (values set are kept for the run only).
// Keys the program does not know and values it never writes ("@Variant(...)") are carried
// through as the file has them, never decoded. The file is replaced whole on each change, on a
// thread of the store's own: the window never waits for the disk. Writes go out in the order
// asked, one sync each, a later one taking the place of those still waiting; the store's
// destructor waits for them all. The folders made for it are 0700 and the file 0600.
//
// Main thread only, but for the writes' own thread; nothing raises. No Qt in this header: the
// program's own code may hold and use the store.

#include "platform/desktop/WriteQueue.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace IniText {
class TDocument;
}

class TUserSettings {
public:
    // The settings at path, read at the first call that needs them; programName begins the lines
    // on standard error. An empty path keeps them in memory only.
    TUserSettings(std::string path, std::string programName);
    // Waits for the writes asked for.
    ~TUserSettings();
    TUserSettings(const TUserSettings&) = delete;
    TUserSettings& operator=(const TUserSettings&) = delete;

    // Reads the file now, if it was not read yet (start-up, so that a problem shows at once).
    void Load();

    // The stored value, or nothing when none was stored or it is of another kind. A truth value
    // stored as text reads as false for "", "0" and "false" (any case), else true.
    std::optional<std::string> String(const std::string& key);
    std::optional<bool> Bool(const std::string& key);
    // A single string reads as a list of one.
    std::optional<std::vector<std::string>> StringList(const std::string& key);

    // Store the value for this run and ask for the file to be written.
    void SetString(const std::string& key, const std::string& value);
    void SetBool(const std::string& key, bool value);
    void SetStringList(const std::string& key, const std::vector<std::string>& value);

    // Whether values set are written to the file (false after a file that could not be read).
    bool Writable();

    // Waits until every write asked for so far has ended (tests, benchmarks).
    void WaitForWrites();

    // Waits for the writes, then forgets what was read: the next call reads path (tests).
    void Reset(std::string path);

private:
    void setRaw(const std::string& key, std::string raw);
    const std::string* raw(const std::string& key);

    std::string FPath;
    const std::string FProgramName;
    bool FLoaded = false;
    bool FWritable = false;
    std::unique_ptr<IniText::TDocument> FDocument;
    // The newest text asked to be written, taken by the writes' thread.
    std::mutex FPendingMutex;
    std::optional<std::string> FPending;
    TWriteQueue FWrites;
};

// The default place of the settings file, under the application's names (Qt's organisation
// and application names, set by the application object). Main thread.
std::string DefaultUserSettingsPath();
