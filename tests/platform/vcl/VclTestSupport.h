#pragma once

// A form class whose layout each test registers.

#include "platform/vcl/components/ClassRegistry.h"
#include "platform/vcl/forms/Resources.h"
#include "platform/vcl/controls/TEdit.h"
#include "platform/vcl/forms/TForm.h"
#include "platform/vcl/memo/TMemo.h"

#include <string_view>

namespace VclTest {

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

    // Builds a form of edits and memos from layout, which must outlive the call (resources are
    // views).
    static TPlainForm* FromLayout(TComponent* owner, std::string_view layout)
    {
        RegisterClass<TEdit>();
        RegisterClass<TMemo>();
        RegisterResource("TPLAINFORM", layout);
        return Create<TPlainForm>(owner);
    }
};

} // namespace VclTest
