#pragma once

// What a received line remembers beside its text: who sent it and when. It rides as the user data
// of the line's block in the memo's document, so it leaves with the line. Private to the class
// library (it includes Qt). Main thread only.

#include "platform/addresses/PeerAddress.h"

#include <QTextBlockUserData>
#include <QtGlobal>

// Small and binary, since a full memo holds one for each of its lines: 32 bytes.
struct TMemoLineOrigin {
    PeerAddress peer;      // with its port
    qint64 receivedMs = 0; // since the epoch
};
static_assert(sizeof(TMemoLineOrigin) <= 32);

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
