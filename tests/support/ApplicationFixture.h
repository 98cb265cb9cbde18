#pragma once

// The application object for tests of code that pumps messages or shows errors. Errors are
// recorded instead of shown in a box.

#include "platform/vcl/TApplication.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

struct ShownError {
    std::string caption;
    std::string text;
};

class ApplicationFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        application = std::make_unique<TApplication>();
        application->SetExceptionBox([this](const std::string& caption, const std::string& text) {
            shownErrors.push_back({caption, text});
        });
    }

    void TearDown() override { application.reset(); }

    std::unique_ptr<TApplication> application;
    std::vector<ShownError> shownErrors;
};

} // namespace TestSupport
