#pragma once

#include <cstddef>
#include <string>

// The body of the notification for lines that arrived while the user was elsewhere.
namespace NotificationText {

// The most characters of the newest line a notification shows; a bubble shows a few lines.
constexpr std::size_t kBodyCharacters = 160;
// The most combining marks kept on one character: enough for any script's accents.
constexpr std::size_t kMarksPerCharacter = 4;

// The newest line (UTF-8; invalid bytes become replacement characters) cut to kBodyCharacters
// characters with an ellipsis, line breaks and other control characters as blanks, without the
// bidirectional and zero-width controls (U+200B-200F, U+202A-202E, U+2066-2069) and with at most
// kMarksPerCharacter combining marks on a character (the box shows the line as it came), and, when
// unseen > 1, a first line that says how many arrived. With markup (the server reads markup in
// bodies) the text is escaped so that nothing in it is read as markup. Any thread; cannot fail.
std::string Body(const std::string& newest, int unseen, bool markup);

} // namespace NotificationText
