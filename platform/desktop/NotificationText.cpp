#include "platform/desktop/NotificationText.h"

#include <QChar>
#include <QList>
#include <QString>

namespace NotificationText {

namespace {

// Characters that reorder or hide the text around them (the bidirectional embeddings, overrides
// and isolates, and the zero-width ones): in a bubble they would make the line read otherwise
// than in the box.
bool hidesOrReorders(char32_t c)
{
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
           || (c >= 0x2066 && c <= 0x2069);
}

bool isMark(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

bool isBlank(char32_t c)
{
    return QChar::category(c) == QChar::Other_Control || c == QChar::LineSeparator
           || c == QChar::ParagraphSeparator;
}

} // namespace

std::string Body(const std::string& newest, int unseen, bool markup)
{
    const QList<uint> decoded =
        QString::fromUtf8(newest.data(), static_cast<qsizetype>(newest.size())).toUcs4();
    QList<char32_t> line;
    std::size_t marks = 0;
    for (const uint code : decoded) {
        const auto c = static_cast<char32_t>(code);
        if (hidesOrReorders(c))
            continue;
        // A pile of marks on one letter smears over the lines around it.
        marks = isMark(c) ? marks + 1 : 0;
        if (marks > kMarksPerCharacter)
            continue;
        line.append(isBlank(c) ? U' ' : c);
    }
    QString text = QString::fromUcs4(line.constData(), line.size()).trimmed();
    // Count characters, not UTF-16 units, and never keep half of a surrogate pair.
    qsizetype cut = 0;
    std::size_t characters = 0;
    while (cut < text.size() && characters < kBodyCharacters) {
        cut += text.at(cut).isHighSurrogate() && cut + 1 < text.size() ? 2 : 1;
        ++characters;
    }
    if (cut < text.size()) {
        text.truncate(cut);
        text = text.trimmed() + QChar(0x2026);
    }
    if (markup)
        text = text.toHtmlEscaped();
    if (unseen > 1)
        text = QStringLiteral("%1 new messages\n").arg(unseen) + text;
    return text.toStdString();
}

} // namespace NotificationText
