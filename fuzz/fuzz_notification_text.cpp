// Makes a notification's body of arbitrary bytes, with and without markup, and checks what the
// notification service gets:
//
//  - UTF-8 throughout, whatever the line's bytes;
//  - a first line "N new messages" exactly when more than one is unseen, then the line on one
//    line: no control character, no bidirectional or zero-width control, at most
//    kMarksPerCharacter combining marks on a character, at most kBodyCharacters characters
//    besides the ellipsis of a cut line;
//  - with markup, no character that starts or ends a tag, every "&" the start of one of the four
//    entities, and, those read back, exactly the body without markup.
//
// The first byte gives the count of unseen lines; the rest is the line.

#include "fuzz/FuzzSupport.h"
#include "platform/desktop/NotificationText.h"

#include <QChar>
#include <QList>
#include <QString>

#include <cstdint>
#include <string>
#include <utility>

namespace {

constexpr const char* kTarget = "fuzz_notification_text";

void fail(const std::string& what, const std::string& body)
{
    fuzz::failRun(kTarget, what + " in the body \"" + body + "\"");
}

std::string unescaped(const std::string& body)
{
    static const std::pair<std::string, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    std::string text;
    for (std::size_t i = 0; i < body.size();) {
        if (body[i] == '<' || body[i] == '>' || body[i] == '"')
            fail("an unescaped markup character", body);
        if (body[i] != '&') {
            text += body[i++];
            continue;
        }
        bool known = false;
        for (const auto& [entity, character] : entities) {
            if (body.compare(i, entity.size(), entity) == 0) {
                text += character;
                i += entity.size();
                known = true;
                break;
            }
        }
        if (!known)
            fail("an \"&\" that starts no entity", body);
    }
    return text;
}

void checkPlain(const std::string& body, int unseen)
{
    const QString text = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
    if (text.toStdString() != body)
        fail("bytes that are not UTF-8", body);
    QString line = text;
    if (unseen > 1) {
        const QString count = QStringLiteral("%1 new messages\n").arg(unseen);
        if (!text.startsWith(count))
            fail("no count of the unseen lines", body);
        line = text.mid(count.size());
    }
    std::size_t characters = 0;
    std::size_t marks = 0;
    for (const uint code : line.toUcs4()) {
        const auto c = static_cast<char32_t>(code);
        ++characters;
        if (QChar::category(c) == QChar::Other_Control)
            fail("a control character", body);
        if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
            || (c >= 0x2066 && c <= 0x2069))
            fail("a bidirectional or zero-width control", body);
        const QChar::Category category = QChar::category(c);
        marks = category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
                        || category == QChar::Mark_Enclosing
                    ? marks + 1
                    : 0;
        if (marks > NotificationText::kMarksPerCharacter)
            fail("too many combining marks on a character", body);
    }
    if (characters > NotificationText::kBodyCharacters + 1)
        fail("a line of " + std::to_string(characters) + " characters", body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int unseen = data[0];
    const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string plain = NotificationText::Body(line, unseen, false);
    checkPlain(plain, unseen);
    const std::string escaped = NotificationText::Body(line, unseen, true);
    if (unescaped(escaped) != plain)
        fail("markup that reads back otherwise than the plain body \"" + plain + "\"", escaped);
    return 0;
}
