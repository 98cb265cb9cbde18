#pragma once

// What a received line remembers beside its text: who sent it and when. It rides as the user data
// of the line's block in the memo's document, so it leaves with the line. Private to the class
// library (it includes Qt). Main thread only.

#include <QTextBlockUserData>
#include <QtGlobal>

#include <array>

// Small, since a full memo holds one for each of its lines.
struct TMemoLineOrigin {
    std::array<char, 16> address{}; // dotted IPv4, zero-terminated
    quint16 port = 0;
    qint64 receivedMs = 0; // since the epoch
};

class TMemoLineData final : public QTextBlockUserData {
public:
    explicit TMemoLineData(const TMemoLineOrigin& origin)
        : FOrigin(origin)
    {
    }

    const TMemoLineOrigin& origin() const { return FOrigin; }

private:
    TMemoLineOrigin FOrigin;
};
