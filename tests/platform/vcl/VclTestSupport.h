#pragma once

// A fresh application object for every test, with the error box replaced by a recorder, and a
// form class whose layout each test registers.

#include "platform/vcl/ClassRegistry.h"
#include "platform/vcl/Resources.h"
#include "platform/vcl/TApplication.h"
#include "platform/vcl/TEdit.h"
#include "platform/vcl/TForm.h"
#include "platform/vcl/TMemo.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace VclTest {

struct ShownError {
    std::string caption;
    std::string text;
};

class ApplicationTest : public ::testing::Test {
protected:
    ApplicationTest()
    {
        RegisterClass<TEdit>();
        RegisterClass<TMemo>();
        application.SetExceptionBox([this](const std::string& caption, const std::string& text) {
            shown.push_back({caption, text});
        });
    }

    TApplication application;
    std::vector<ShownError> shown;
};

// A form without methods that reaches its components by name (FindComponent); its layout is
// whatever the test registers.
class TPlainForm : public TForm {
public:
    using TForm::TForm;
    DECLARE_CLASS_NAME(TPlainForm)
    bool SetPublishedField(std::string_view, TComponent*) override { return true; }

    template <class T> T* Find(std::string_view name) const
    {
        return dynamic_cast<T*>(FindComponent(name));
    }

    // Builds a form from layout, which must outlive the call (resources are views).
    static TPlainForm* FromLayout(TComponent* owner, std::string_view layout)
    {
        RegisterResource("TPLAINFORM", layout);
        return Create<TPlainForm>(owner);
    }
};

} // namespace VclTest
