#pragma once

// What the fuzz targets that drive the class library share: ending the run on a broken promise,
// and Qt with the application object started once for the whole run.

#include "platform/vcl/application/TApplication.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// Says what went wrong under the target's name and ends the run, so that libFuzzer keeps the
// input that did it.
[[noreturn]] inline void failRun(const char* target, const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Starts Qt (offscreen unless QT_QPA_PLATFORM asks for another platform) and the application
// object. Both live for the whole run; the process ends without tearing them down. Any error box
// fails the run, with boxMeans, the box's caption and its text. Call once, from
// LLVMFuzzerInitialize.
inline TApplication& startApplication(const char* target, const std::string& boxMeans)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static std::string name = target;
    static int qtArgc = 1;
    static char* qtArgv[] = {name.data(), nullptr};
    static auto* qtApplication = new QApplication(qtArgc, qtArgv);
    static auto* application = new TApplication;
    (void)qtApplication;
    application->SetExceptionBox(
        [target, boxMeans](const std::string& caption, const std::string& text) {
            failRun(target, boxMeans + ": " + caption + ": " + text);
        });
    return *application;
}

} // namespace fuzz
