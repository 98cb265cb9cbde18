/*
 * Keeps settings as raw INI text in memory and mirrors that text to one file. Getters and setters
 * first go through Load, which reads the file once and decides whether it may be written. Getters
 * decode the raw text on each call. Setters encode the value, update the document, then leave its
 * full text in FPending for a job on FWrites, so the mutex guards only that hand-over and the
 * document itself stays with the calling thread.
 */
#include "platform/desktop/UserSettings.h"

#include "platform/desktop/IniText.h"
#include "platform/desktop/PrivateFiles.h"
#include "platform/desktop/RegularFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>
#include <utility>

namespace {

// Settings are a handful of short values; a larger file is not ours.
constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;


bool falseText(const std::string& text)
{
    if (text.empty() || text == "0")
        return true;
    static constexpr std::string_view kFalse = "false";
    if (text.size() != kFalse.size())
        return false;
    // Setting bit 0x20 turns 'F' (0x46) into 'f' (0x66), so "FALSE" matches; "no" already failed
    // on its length and counts as true.
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((text[i] | 0x20) != kFalse[i])
            return false;
    return true;
}

} // namespace

TUserSettings::TUserSettings(std::string path, std::string programName)
    : FPath(std::move(path))
    , FProgramName(std::move(programName))
    , FDocument(std::make_unique<IniText::TDocument>())
{
}

// Members are destroyed in reverse order, so FWrites, declared last, finishes its jobs while
// FPending, its mutex and FProgramName still exist.
TUserSettings::~TUserSettings() = default;

void TUserSettings::Load()
{
    if (FLoaded)
        return;
    // Set before the read, so a file that fails is neither read nor reported again; FWritable then
    // stays false on every early return but the missing file's.
    FLoaded = true;
    FWritable = false;
    *FDocument = IniText::TDocument();
    if (FPath.empty())
        return;
    const auto ignored = [this](const char* why) {
        std::fprintf(stderr, "%s: settings in %s ignored, the defaults hold: %s\n",
                     FProgramName.c_str(), FPath.c_str(), why);
        std::fflush(stderr);
    };
    using TStatus = RegularFiles::TReadResult::TStatus;
    const RegularFiles::TReadResult read =
        RegularFiles::ReadSmallRegularFile(FPath, kMaxSettingsBytes);
    switch (read.Status) {
    case TStatus::Missing:
        // There is nothing to overwrite, so the first value set may create the file.
        FWritable = true;
        return;
    case TStatus::NotRegular:
        ignored("it is not a regular file");
        return;
    case TStatus::TooLarge:
        ignored("it is larger than 1 MiB");
        return;
    case TStatus::Failed:
        ignored(read.Error.c_str());
        return;
    case TStatus::Read:
        break;
    }
    std::optional<IniText::TDocument> document = IniText::TDocument::Parse(read.Bytes);
    if (!document) {
        ignored("it cannot be read as settings");
        return;
    }
    *FDocument = *std::move(document);
    FWritable = true;
}

const std::string* TUserSettings::raw(const std::string& key)
{
    Load();
    return FDocument->Raw(key);
}

std::optional<std::string> TUserSettings::String(const std::string& key)
{
    const std::string* text = raw(key);
    if (!text)
        return std::nullopt;
    IniText::TValue value = IniText::Decode(*text);
    if (value.Kind != IniText::TValue::TKind::Strings || value.Items.size() != 1)
        return std::nullopt;
    return std::move(value.Items.front());
}

std::optional<bool> TUserSettings::Bool(const std::string& key)
{
    const std::optional<std::string> text = String(key);
    if (!text)
        return std::nullopt;
    return !falseText(*text);
}

std::optional<std::vector<std::string>> TUserSettings::StringList(const std::string& key)
{
    const std::string* text = raw(key);
    if (!text)
        return std::nullopt;
    IniText::TValue value = IniText::Decode(*text);
    switch (value.Kind) {
    case IniText::TValue::TKind::Strings:
        return std::move(value.Items);
    case IniText::TValue::TKind::Invalid:
        // Text that Decode marks Invalid gives an empty list, while Other gives nothing, as if no
        // value were stored.
        return std::vector<std::string>();
    case IniText::TValue::TKind::Other:
        break;
    }
    return std::nullopt;
}

void TUserSettings::SetString(const std::string& key, const std::string& value)
{
    setRaw(key, IniText::EncodeString(value));
}

void TUserSettings::SetBool(const std::string& key, bool value)
{
    setRaw(key, IniText::EncodeBool(value));
}

void TUserSettings::SetStringList(const std::string& key, const std::vector<std::string>& value)
{
    setRaw(key, IniText::EncodeStringList(value));
}

bool TUserSettings::Writable()
{
    Load();
    return FWritable;
}

void TUserSettings::setRaw(const std::string& key, std::string raw)
{
    Load();
    FDocument->SetRaw(key, std::move(raw));
    // The document already holds the value, so getters see it even when no file is written.
    if (!FWritable || FPath.empty())
        return;
    {
        const std::lock_guard lock(FPendingMutex);
        // Replaces text not yet taken: if B and then C are set while A is being written, the next
        // job writes the text holding both, and the one after finds nothing.
        FPending = FDocument->Text();
    }
    FWrites.Post([this, path = FPath] {
        std::optional<std::string> bytes;
        {
            const std::lock_guard lock(FPendingMutex);
            // Emptying FPending under the lock, and writing only after its release, keeps setters
            // from waiting for the disk.
            bytes.swap(FPending);
        }
        // Taken by a write asked for earlier: it wrote this text or a newer one.
        if (!bytes)
            return;
        const std::size_t slash = path.find_last_of('/');
        std::optional<std::string> problem;
        // For "/a/b.conf" the folder is "/a"; a bare name or a file directly under "/" needs none
        // made.
        if (slash != std::string::npos && slash > 0)
            problem = PrivateFiles::MakePrivateFolder(path.substr(0, slash));
        if (!problem)
            problem = PrivateFiles::WritePrivateFileWhole(path, *bytes);
        if (problem) {
            // Standard error is the one thing here that the window's thread shares.
            std::fprintf(stderr, "%s: settings not saved in %s: %s\n", FProgramName.c_str(),
                         path.c_str(), problem->c_str());
            std::fflush(stderr);
        }
    });
}

void TUserSettings::WaitForWrites() { FWrites.Wait(); }

void TUserSettings::Reset(std::string path)
{
    // Must come before FPath and the document change, so that text already queued still goes to
    // the old path.
    WaitForWrites();
    FPath = std::move(path);
    FLoaded = false;
    FWritable = false;
    *FDocument = IniText::TDocument();
}

std::string DefaultUserSettingsPath()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                         + QLatin1Char('/') + QCoreApplication::organizationName()
                         + QLatin1Char('/') + QCoreApplication::applicationName()
                         + QStringLiteral(".conf");
    return QFile::encodeName(path).toStdString();
}
