#include "platform/desktop/NotificationText.h"

#include <QString>

namespace NotificationText {

std::string Body(const std::string& newest, int unseen, bool markup)
{
    QString line = QString::fromUtf8(newest.data(), static_cast<qsizetype>(newest.size()));
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    line = line.trimmed();
    // Count characters, not UTF-16 units, and never keep half of a surrogate pair.
    qsizetype cut = 0;
    std::size_t characters = 0;
    while (cut < line.size() && characters < kBodyCharacters) {
        cut += line.at(cut).isHighSurrogate() && cut + 1 < line.size() ? 2 : 1;
        ++characters;
    }
    if (cut < line.size()) {
        line.truncate(cut);
        line = line.trimmed() + QChar(0x2026);
    }
    if (markup)
        line = line.toHtmlEscaped();
    if (unseen > 1)
        line = QStringLiteral("%1 new messages\n").arg(unseen) + line;
    return line.toStdString();
}

} // namespace NotificationText
