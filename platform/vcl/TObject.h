#pragma once

#include <string_view>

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
