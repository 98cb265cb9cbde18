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

// This run's code page if the command line set one, else the saved choice if the menu offers it,
// else the default.
std::string FallbackCodePage();
// Sets the code page for this run only; the saved choice stays. name should be one the C library
// knows (Encodings::IsKnownCodePage).
void SetFallbackCodePageForThisRun(const std::string& name);
// Sets the code page and saves it; that ends this run's own.
void SetFallbackCodePage(const std::string& name);

// Whether messages leave in the fallback code page rather than UTF-8; off unless saved on.
bool SendInFallbackCodePage();
void SetSendInFallbackCodePage(bool on);

// Adds the "Fallback Code Page" submenu, with one entry for each code page offered, and the
// checkable "Send in the Fallback Code Page" to memo's context menu.
void AddFallbackCodePageMenu(TMemo& memo);
