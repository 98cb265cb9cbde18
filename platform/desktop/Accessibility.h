#pragma once

// What assistive technology (screen readers, switch access) sees of the class library's windows
// beyond what Qt offers by itself:
// - a form is a window (a frame), not an anonymous pane;
// - an edit offers the action "activate", which presses Enter in it, so that a user who cannot
//   type a key can still send what the field holds, as the desktop's own text entries allow;
// - the error box is an alert whose description is its text, so a screen reader reads it out as
//   it appears.

// Installs these interfaces for every widget made from now on. Main thread, once a QApplication
// exists; later calls do nothing. Cannot fail.
void InstallAccessibleInterfaces();

// The name of the edits' action that presses Enter.
inline constexpr const char* kActivateAction = "activate";
