/*
 * Holds the choice of a legacy code page in two layers, a value for this run and a saved one
 * cached from the settings, and builds the menu entries that change it. Reads take the run's value
 * first; a pick in the menu drops it, replaces the cached value and writes the settings. The send
 * flag has no cache and goes to the settings at each call. The two layers are globals without a
 * lock, so calls must stay on one thread.
 */
#include "platform/vcl/FallbackCodePage.h"

#include "platform/vcl/memo/TMemo.h"
#include "platform/desktop/UserSettings.h"
#include "platform/encodings/Encodings.h"

#include <QCoreApplication>

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

const std::string kCodePageKey = "Encodings/FallbackCodePage";
const std::string kSendKey = "Encodings/SendInFallbackCodePage";

constexpr TCodePage kCodePages[] = {
    {"CP1252", "Western European (Windows-1252)"},
    {"CP1250", "Central European (Windows-1250)"},
    {"CP1251", "Cyrillic (Windows-1251)"},
    {"CP1253", "Greek (Windows-1253)"},
    {"CP1254", "Turkish (Windows-1254)"},
    {"CP1257", "Baltic (Windows-1257)"},
    {"CP932", "Japanese (Shift_JIS)"},
    {"GBK", "Chinese Simplified (GBK)"},
    {"CP949", "Korean (CP949)"},
    {"BIG5", "Chinese Traditional (Big5)"},
};

// Compares exactly, case included, so a name should have been through CanonicalCodePage first.
bool offered(const std::string& name)
{
    return std::any_of(std::begin(kCodePages), std::end(kCodePages),
                       [&](const TCodePage& page) { return name == page.Name; });
}

// While set, this hides the saved choice without changing it.
std::optional<std::string> thisRun;

// Read once: every received line that is not UTF-8 asks for it.
std::optional<std::string> saved;

std::string& savedCodePage()
{
    // The default goes in first, so a refused name leaves CP1252 in the cache and is reported
    // once, not at every read.
    if (!saved) {
        saved = kCodePages[0].Name;
        if (const std::optional<std::string> stored = UserSettings().String(kCodePageKey)) {
            const std::string name = Encodings::CanonicalCodePage(*stored);
            // The command line's check: a name it refuses is not read in from the file either.
            const std::optional<std::string> problem =
                offered(name) ? std::nullopt : Encodings::CodePageProblem(name);
            if (!problem)
                saved = name;
            else
                std::fprintf(stderr, "%s: the saved fallback code page is ignored, %s holds: %s\n",
                             qPrintable(QCoreApplication::applicationName()), kCodePages[0].Name,
                             problem->c_str());
        }
    }
    return *saved;
}

} // namespace

std::span<const TCodePage> FallbackCodePages() { return kCodePages; }

std::string FallbackCodePage() { return thisRun ? *thisRun : savedCodePage(); }

void ForgetSavedFallbackCodePage() { saved.reset(); }

void SetFallbackCodePageForThisRun(const std::string& name)
{
    thisRun = Encodings::CanonicalCodePage(name);
}

void SetFallbackCodePage(const std::string& name)
{
    thisRun.reset();
    // Returning a reference lets the setter write straight into the cache. If nothing has read the
    // setting yet, this call loads it first.
    savedCodePage() = Encodings::CanonicalCodePage(name);
    UserSettings().SetString(kCodePageKey, savedCodePage());
}

bool SendInFallbackCodePage() { return UserSettings().Bool(kSendKey).value_or(false); }

void SetSendInFallbackCodePage(bool on) { UserSettings().SetBool(kSendKey, on); }

void AddFallbackCodePageMenu(TMemo& memo)
{
    memo.AddContextMenuEntries([](QMenu& menu) {
        menu.addSeparator();
        QMenu* pages = menu.addMenu(QStringLiteral("Fallback Code Page"));
        auto* group = new QActionGroup(pages);
        const std::string current = FallbackCodePage();
        const auto addPage = [&](const QString& caption, const std::string& name) {
            QAction* page = pages->addAction(caption);
            page->setCheckable(true);
            // The check mark can be set freely here: triggered comes from the user's pick, not
            // from setChecked, so building the menu saves nothing.
            page->setChecked(name == current);
            group->addAction(page);
            // The name is captured by value because addPage's parameter is gone by the time the
            // user picks an entry.
            QObject::connect(page, &QAction::triggered, [name] { SetFallbackCodePage(name); });
        };
        // The table gives ten entries. A current name outside it, from the command line or the
        // settings, becomes an eleventh, checked one, so the menu shows what is in force.
        for (const TCodePage& page : kCodePages)
            addPage(QString::fromUtf8(page.Caption), page.Name);
        // One the command line named for this run.
        if (!offered(current))
            addPage(QString::fromStdString(current), current);
        QAction* send = menu.addAction(QStringLiteral("Send in the Fallback Code Page"));
        send->setCheckable(true);
        // Checked before the connection is made, since toggled also fires on setChecked and would
        // write the setting just for building the menu.
        send->setChecked(SendInFallbackCodePage());
        QObject::connect(send, &QAction::toggled, [](bool on) { SetSendInFallbackCodePage(on); });
    });
}
