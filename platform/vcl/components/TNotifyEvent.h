#pragma once

#include <functional>

class TObject;

// The class library's plain notify event: the firing object as Sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;
