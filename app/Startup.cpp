/*
 * Runs start-up steps and funnels what they throw into Application->ShowException, first throwing
 * a fresh Exception when the caught type is foreign.
 */
#include "app/Startup.h"

#include "platform/vcl/components/Exception.h"
#include "platform/vcl/application/TApplication.h"

int RunGuarded(const std::function<void()>& steps)
{
    try {
        steps();
    } catch (const Exception& e) {
        Application->ShowException(e);
    } catch (...) {
        try {
            throw Exception("");
        } catch (const Exception& e) {
            Application->ShowException(e);
        }
    }
    return 0;
}
