// The settings live in memory, read from the file once. QSettings reads and writes them in its
// own format, but only on a private copy: given the user's path, it would open whatever is
// there, and a FIFO there would stop the window for good.

#include "platform/desktop/UserSettings.h"

#include "platform/desktop/FileSave.h"
#include "platform/desktop/RegularFiles.h"
#include "platform/desktop/UserSettingsTesting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>

#include <cstdio>
#include <optional>
#include <string>

namespace {

// Settings are a handful of short values; a larger file is not ours.
constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;

struct Settings {
    bool loaded = false;
    // False when the file was there but not read: writing ours over it would lose it.
    bool writable = false;
    QVariantMap values;
};

Settings& settings()
{
    static Settings state;
    return state;
}

QString settingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QLatin1Char('/') + QCoreApplication::organizationName() + QLatin1Char('/')
           + QCoreApplication::applicationName()
           + QStringLiteral(".conf");
}

void ignored(const QString& path, const std::string& why)
{
    std::fprintf(stderr, "%s: settings in %s ignored, the defaults hold: %s\n",
                 qPrintable(QCoreApplication::applicationName()), qPrintable(path), why.c_str());
    std::fflush(stderr);
}

// A folder of our own for QSettings to work in.
std::optional<QString> privateCopyPath(const QTemporaryDir& folder)
{
    if (!folder.isValid())
        return std::nullopt;
    return folder.filePath(QStringLiteral("settings.conf"));
}

// The values that bytes hold, or nothing when QSettings cannot read them.
std::optional<QVariantMap> parse(const std::string& bytes)
{
    const QTemporaryDir folder;
    const std::optional<QString> copy = privateCopyPath(folder);
    if (!copy)
        return std::nullopt;
    QFile file(*copy);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(bytes.data(), static_cast<qint64>(bytes.size()))
               != static_cast<qint64>(bytes.size()))
        return std::nullopt;
    file.close();
    const QSettings reader(*copy, QSettings::IniFormat);
    if (reader.status() != QSettings::NoError)
        return std::nullopt;
    QVariantMap values;
    for (const QString& key : reader.allKeys())
        values.insert(key, reader.value(key));
    return values;
}

// The values in QSettings' format, or nothing when it cannot write them.
std::optional<std::string> serialize(const QVariantMap& values)
{
    const QTemporaryDir folder;
    const std::optional<QString> copy = privateCopyPath(folder);
    if (!copy)
        return std::nullopt;
    {
        QSettings writer(*copy, QSettings::IniFormat);
        for (auto value = values.cbegin(); value != values.cend(); ++value)
            writer.setValue(value.key(), value.value());
        writer.sync();
        if (writer.status() != QSettings::NoError)
            return std::nullopt;
    }
    QFile file(*copy);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll().toStdString();
}

void load()
{
    Settings& state = settings();
    if (state.loaded)
        return;
    state.loaded = true;
    const QString path = settingsPath();
    using TStatus = RegularFiles::TReadResult::TStatus;
    const RegularFiles::TReadResult read = RegularFiles::ReadSmallRegularFile(
        QFile::encodeName(path).toStdString(), kMaxSettingsBytes);
    switch (read.Status) {
    case TStatus::Missing:
        state.writable = true;
        return;
    case TStatus::NotRegular:
        ignored(path, "it is not a regular file");
        return;
    case TStatus::TooLarge:
        ignored(path, "it is larger than 1 MiB");
        return;
    case TStatus::Failed:
        ignored(path, read.Error);
        return;
    case TStatus::Read:
        break;
    }
    std::optional<QVariantMap> values = parse(read.Bytes);
    if (!values) {
        ignored(path, "it cannot be read as settings");
        return;
    }
    state.values = *std::move(values);
    state.writable = true;
}

} // namespace

void LoadUserSettings() { load(); }

QVariant UserSetting(const QString& key, const QVariant& fallback)
{
    load();
    return settings().values.value(key, fallback);
}

void SetUserSetting(const QString& key, const QVariant& value)
{
    load();
    Settings& state = settings();
    state.values.insert(key, value);
    if (!state.writable)
        return;
    const std::optional<std::string> bytes = serialize(state.values);
    const QString path = settingsPath();
    // The folder is made as QSettings makes it; a file in its way makes the write below fail.
    static_cast<void>(QDir().mkpath(QFileInfo(path).path()));
    // Small, and never onto a FIFO or a device: written here, on the main thread. A failure
    // keeps the value for this run.
    if (bytes)
        static_cast<void>(WriteFileWhole(QFile::encodeName(path).toStdString(), *bytes));
}

namespace UserSettingsTesting {

void Forget() { settings() = Settings(); }

} // namespace UserSettingsTesting
