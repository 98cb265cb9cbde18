#pragma once

// A fresh application object for every test, with the error box replaced by a recorder: what a
// test raises to the application is kept in shownErrors instead of blocking in a modal box. The
// application carries the program's names unless the test gives it others, so that what is found
// by them (the settings file) is where the program has it.

#include "platform/vcl/application/TApplication.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

struct ShownError {
    std::string caption;
    std::string text;
    std::string reason; // the text under it
};

class ApplicationFixture : public ::testing::Test {
protected:
    // Made with the fixture, so that members of a derived fixture may already own objects by it.
    explicit ApplicationFixture(const TApplicationNames& names = {.Application = "udpchat",
                                                                  .Organization = "udpchat",
                                                                  .DesktopFile = "udpchat"})
        : application(std::make_unique<TApplication>(names))
    {
        application->SetExceptionBox([this](const std::string& caption, const std::string& text,
                                            const std::string& reason) {
            shownErrors.push_back({caption, text, reason});
        });
    }

    // The application and all it owns go here rather than in the destructor, so that a derived
    // fixture can order its own clean-up around them.
    void TearDown() override { application.reset(); }

    std::unique_ptr<TApplication> application;
    std::vector<ShownError> shownErrors;
};

} // namespace TestSupport
