#pragma once

// The code page in which a peer's text that is not UTF-8 is read, and whether messages leave in
// it. Both are the user's saved choices, made in the conversation box's context menu; the command
// line may set the code page for one run. Code pages go by the C library's names (CP1252).

#include <optional>
#include <span>
#include <string>

class TMemo;
class TUserSettings;

// A code page the menu offers, and how the menu shows it: its region's name first.
struct TCodePage {
    const char* Name;
    const char* Caption;
};

// The code pages the menu offers; the first is the default.
std::span<const TCodePage> FallbackCodePages();

// The choices, read from and saved in the settings store it is given, which must outlive it. The
// saved code page is read once, at the first call that needs it. All calls: main thread only;
// none fails or raises.
class TFallbackCodePage {
public:
    explicit TFallbackCodePage(TUserSettings& settings);

    // This run's code page if the command line set one, else the saved choice if the menu offers
    // it or it passes the command line's check (Encodings::CodePageProblem; one that does not is
    // ignored with one line on standard error), else the default. SHIFT_JIS and SJIS mean CP932
    // (Encodings::CanonicalCodePage), given or saved.
    std::string CodePage();
    // Sets the code page for this run only; the saved choice stays. name must pass
    // Encodings::CodePageProblem (after Encodings::CanonicalCodePage).
    void SetForThisRun(const std::string& name);
    // Sets the code page and saves it; that ends this run's own.
    void SetCodePage(const std::string& name);

    // Whether messages leave in the fallback code page rather than UTF-8; off unless saved on.
    bool SendInCodePage() const;
    void SetSendInCodePage(bool on);

private:
    std::string& saved();

    TUserSettings& FSettings;
    std::optional<std::string> FThisRun;
    std::optional<std::string> FSaved;
};

// Adds the "Fallback Code Page" submenu, with one radio entry for each code page offered and one
// for this run's when the menu offers none such, and the check entry "Send in the Fallback Code
// Page" to memo's context menu, the two in a group of their own. codePage must outlive the memo's
// menu. Main thread.
void AddFallbackCodePageMenu(TMemo& memo, TFallbackCodePage& codePage);
