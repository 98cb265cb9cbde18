#pragma once

#include <string_view>

// Names a class once: ClassName() for its objects, StaticClassName() for the class registry. Put
// it in the public part of a class derived from TObject, with the class's own name.
#define DECLARE_CLASS_NAME(Class)                                                                  \
    static constexpr std::string_view StaticClassName() { return #Class; }                         \
    std::string_view ClassName() const override { return StaticClassName(); }

// The root of the class library's classes. Classes that a stored layout can name report their
// own class name.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

    virtual std::string_view ClassName() const { return "TObject"; }
};
