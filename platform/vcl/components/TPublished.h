#pragma once

// Published properties and events: what a stored layout may set on a component, by name.
// Every class that a layout can create has one table; the form loader applies each stored value
// through it, so setters run exactly as they would for code that assigns the property.

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TComponent;

// One value as it stands in a stored layout.
struct TPropertyValue {
    enum class Kind { Integer, String, Identifier, Set };

    Kind kind = Kind::Integer;
    std::int64_t integer = 0;
    std::string text;                  // the String or the Identifier
    std::vector<std::string> elements; // the Set

    // Each raises EReadError "Invalid property value" for a value of another kind;
    // AsInteger raises EReadError "Integer value out of range" for a number beyond 32 bits, and
    // AsIntegerIn "Invalid property value" for one outside low to high.
    std::int32_t AsInteger() const;
    std::int32_t AsIntegerIn(std::int32_t low, std::int32_t high) const;
    const std::string& AsString() const;
    const std::string& AsIdentifier() const;
    bool AsBoolean() const;
};

struct TPublishedProperty {
    std::string_view name;
    std::function<void(TComponent&, const TPropertyValue&)> write;
};

// An event binding takes the form's method, offered as the event's own function type in a
// std::any (see TComponent::MethodAddress).
struct TPublishedEvent {
    std::string_view name;
    std::function<void(TComponent&, const std::any&)> bind;
};

struct TPublishedTable {
    const TPublishedTable* parent = nullptr;
    std::vector<TPublishedProperty> properties;
    std::vector<TPublishedEvent> events;

    const TPublishedProperty* FindProperty(std::string_view name) const;
    const TPublishedEvent* FindEvent(std::string_view name) const;
};

// The component a table's entry is applied to, as the class whose table it is: the loader hands
// an entry only components of that class or derived from it.
template <class T> T& PublishedAs(TComponent& component) { return static_cast<T&>(component); }

// Raises EReadError "Invalid property value": the loader's answer to a value of the wrong kind.
[[noreturn]] void RaiseInvalidPropertyValue();

// The binding of an event field of type Event in Component.
template <class Component, class Event>
TPublishedEvent PublishedEvent(std::string_view name, Event Component::*field)
{
    return {name, [field](TComponent& component, const std::any& method) {
                const auto* handler = std::any_cast<Event>(&method);
                if (!handler)
                    RaiseInvalidPropertyValue();
                static_cast<Component&>(component).*field = *handler;
            }};
}
