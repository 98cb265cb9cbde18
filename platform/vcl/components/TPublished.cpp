/*
 * Turns stored values into the types that setters take, and finds published entries by name. A
 * conversion checks the value's kind first and raises EReadError on a mismatch, so a setter that
 * takes its argument from one does not run with a wrong value. Lookups start at a class's own
 * table and climb the parent links.
 */
#include "platform/vcl/components/TPublished.h"

#include "platform/vcl/components/Exception.h"

#include <limits>

namespace {

const char* const kIntegerOutOfRange = "Integer value out of range";

} // namespace

void RaiseInvalidPropertyValue() { throw EReadError("Invalid property value"); }

std::int32_t TPropertyValue::AsInteger() const
{
    if (kind != Kind::Integer)
        RaiseInvalidPropertyValue();
    // The value is held in 64 bits, so 2147483648 arrives whole and is refused here; the cast
    // alone would make it negative.
    if (integer < std::numeric_limits<std::int32_t>::min()
        || integer > std::numeric_limits<std::int32_t>::max())
        throw EReadError(kIntegerOutOfRange);
    return static_cast<std::int32_t>(integer);
}

std::int32_t TPropertyValue::AsIntegerIn(std::int32_t low, std::int32_t high) const
{
    const std::int32_t value = AsInteger();
    // Both bounds are allowed values.
    if (value < low || value > high)
        RaiseInvalidPropertyValue();
    return value;
}

const std::string& TPropertyValue::AsString() const
{
    if (kind != Kind::String)
        RaiseInvalidPropertyValue();
    return text;
}

const std::string& TPropertyValue::AsIdentifier() const
{
    if (kind != Kind::Identifier)
        RaiseInvalidPropertyValue();
    return text;
}

bool TPropertyValue::AsBoolean() const
{
    // The match is exact: the identifier "true" and the string "True" both raise.
    if (kind == Kind::Identifier && text == "True")
        return true;
    if (kind == Kind::Identifier && text == "False")
        return false;
    RaiseInvalidPropertyValue();
}

const TPublishedProperty* TPublishedTable::FindProperty(std::string_view name) const
{
    // The nearest table wins, so a class's own entry hides a parent's of the same name.
    for (const TPublishedTable* table = this; table; table = table->parent) {
        for (const auto& property : table->properties) {
            if (property.name == name)
                return &property;
        }
    }
    return nullptr;
}

const TPublishedEvent* TPublishedTable::FindEvent(std::string_view name) const
{
    for (const TPublishedTable* table = this; table; table = table->parent) {
        for (const auto& event : table->events) {
            if (event.name == name)
                return &event;
        }
    }
    return nullptr;
}
