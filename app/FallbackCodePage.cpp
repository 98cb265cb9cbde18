/*
 * Settles which code page is in force and offers the choice in a menu. A name set for this run
 * hides the saved one until SetCodePage drops it; the saved name is loaded on first use, checked,
 * and then served from memory. The menu entries hold no state: each asks the TFallbackCodePage
 * whether it is checked and hands clicks back to it.
 */
#include "app/FallbackCodePage.h"

#include "app/ProgramOptions.h"
#include "platform/desktop/UserSettings.h"
#include "platform/encodings/Encodings.h"
#include "platform/vcl/memo/TMemo.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

const std::string kCodePageKey = "Encodings/FallbackCodePage";
const std::string kSendKey = "Encodings/SendInFallbackCodePage";
const std::string kCodePageGroup = "FallbackCodePage";

// The first entry doubles as the default in saved(). Names are compared exactly with canonical
// ones, so each must be spelt as Encodings::CanonicalCodePage gives it, or its entry would never
// show as checked.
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

bool offered(const std::string& name)
{
    return std::any_of(std::begin(kCodePages), std::end(kCodePages),
                       [&](const TCodePage& page) { return name == page.Name; });
}

// A radio entry of the submenu, checked while name is the code page.
TMenuCommand pageEntry(TFallbackCodePage& codePage, std::string caption, const std::string& name)
{
    TMenuCommand page;
    page.Caption = std::move(caption);
    page.RadioGroup = kCodePageGroup;
    // name is captured by value: the caller passes a temporary string that is gone before the menu
    // calls back.
    page.Checked = [&codePage, name] { return codePage.CodePage() == name; };
    page.OnClick = [&codePage, name](TObject*) { codePage.SetCodePage(name); };
    return page;
}

} // namespace

std::span<const TCodePage> FallbackCodePages() { return kCodePages; }

TFallbackCodePage::TFallbackCodePage(TUserSettings& settings)
    : FSettings(settings)
{
}

// Read once: every received line that is not UTF-8 asks for it.
std::string& TFallbackCodePage::saved()
{
    if (!FSaved) {
        // The default goes in first, so a missing or refused name leaves it standing. As FSaved is
        // then filled, the store is not read again and the message appears at most once.
        FSaved = kCodePages[0].Name;
        if (const std::optional<std::string> stored = FSettings.String(kCodePageKey)) {
            // Canonical form first: a stored SJIS becomes CP932, which the table offers, and so
            // skips the check.
            const std::string name = Encodings::CanonicalCodePage(*stored);
            // The command line's check: a name it refuses is not read in from the file either.
            const std::optional<std::string> problem =
                offered(name) ? std::nullopt : Encodings::CodePageProblem(name);
            if (!problem)
                FSaved = name;
            else
                std::fprintf(stderr, "%s: the saved fallback code page is ignored, %s holds: %s\n",
                             ProgramNames().Application.c_str(), kCodePages[0].Name,
                             problem->c_str());
        }
    }
    return *FSaved;
}

std::string TFallbackCodePage::CodePage() { return FThisRun ? *FThisRun : saved(); }

void TFallbackCodePage::SetForThisRun(const std::string& name)
{
    FThisRun = Encodings::CanonicalCodePage(name);
}

void TFallbackCodePage::SetCodePage(const std::string& name)
{
    // Without this, CodePage() would go on answering with this run's name and hide the new choice.
    FThisRun.reset();
    saved() = Encodings::CanonicalCodePage(name);
    FSettings.SetString(kCodePageKey, saved());
}

// Unlike the code page, this is asked of the settings at each call, so there is no cached copy to
// keep in step.
bool TFallbackCodePage::SendInCodePage() const { return FSettings.Bool(kSendKey).value_or(false); }

void TFallbackCodePage::SetSendInCodePage(bool on) { FSettings.SetBool(kSendKey, on); }

void AddFallbackCodePageMenu(TMemo& memo, TFallbackCodePage& codePage)
{
    TMenuCommand pages;
    pages.Caption = "Fallback Code Page";
    pages.BeginsGroup = true;
    for (const TCodePage& page : kCodePages)
        pages.Submenu.push_back(pageEntry(codePage, page.Caption, page.Name));
    // One the command line named for this run.
    TMenuCommand thisRun = pageEntry(codePage, std::string(), std::string());
    // Can be constant, because the entry is visible only while the page in force is outside the
    // table, when no other entry matches.
    thisRun.Checked = [] { return true; };
    // Saves the name now in force. CodePage() returns a copy, so it survives SetCodePage clearing
    // FThisRun.
    thisRun.OnClick = [&codePage](TObject*) { codePage.SetCodePage(codePage.CodePage()); };
    // Also true for a saved name outside the table that passed the check.
    thisRun.Visible = [&codePage] { return !offered(codePage.CodePage()); };
    thisRun.ShownCaption = [&codePage] { return codePage.CodePage(); };
    pages.Submenu.push_back(std::move(thisRun));
    memo.AddMenuCommand(std::move(pages));

    TMenuCommand send;
    send.Caption = "Send in the Fallback Code Page";
    send.Checked = [&codePage] { return codePage.SendInCodePage(); };
    send.OnClick = [&codePage](TObject*) {
        codePage.SetSendInCodePage(!codePage.SendInCodePage());
    };
    memo.AddMenuCommand(std::move(send));
}
