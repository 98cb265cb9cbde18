#pragma once

// The code page in which a peer's text that is not UTF-8 is read, and whether messages leave in
// it. Both are the user's saved choices, made in the conversation box's context menu; the command
// line may set the code page for one run. Code pages go by the C library's names (CP1252).
// All calls: main thread only; none fails or raises.

#include <span>
#include <string>

class TMemo;

// A code page the menu offers, and how the menu shows it: its region's name first.
struct TCodePage {
    const char* Name;
    const char* Caption;
};

// The code pages the menu offers; the first is the default.
std::span<const TCodePage> FallbackCodePages();

// This run's code page if the command line set one, else the saved choice if the menu offers it or
// it passes the command line's check (Encodings::CodePageProblem; one that does not is ignored
// with one line on standard error), else the default. SHIFT_JIS and SJIS mean CP932
// (Encodings::CanonicalCodePage), given or saved.
std::string FallbackCodePage();
// Sets the code page for this run only; the saved choice stays. name must pass
// Encodings::CodePageProblem (after Encodings::CanonicalCodePage).
void SetFallbackCodePageForThisRun(const std::string& name);
// Reads the saved choice again at the next call (tests of what the settings hold).
void ForgetSavedFallbackCodePage();
// Sets the code page and saves it; that ends this run's own.
void SetFallbackCodePage(const std::string& name);

// Whether messages leave in the fallback code page rather than UTF-8; off unless saved on.
bool SendInFallbackCodePage();
void SetSendInFallbackCodePage(bool on);

// Adds the "Fallback Code Page" submenu, with one entry for each code page offered, and the
// checkable "Send in the Fallback Code Page" to memo's context menu.
void AddFallbackCodePageMenu(TMemo& memo);
