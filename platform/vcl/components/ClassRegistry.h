#pragma once

// The classes that a stored layout may name, by class name.

#include <string_view>

class TComponent;

using TComponentFactory = TComponent* (*)(TComponent* owner);

void RegisterClass(std::string_view className, TComponentFactory factory);
// Null when no class of that name is registered.
TComponentFactory FindClass(std::string_view className);

template <class T> void RegisterClass()
{
    RegisterClass(T::StaticClassName(),
                  [](TComponent* owner) -> TComponent* { return new T(owner); });
}
