// The program entry: builds the chat window from its stored layout and runs the message loop.
// It ends with exit code 0 on every path; what goes wrong at start-up is shown in an error box.

#include "app/Startup.h"
#include "app/Unit1.h"
#include "platform/vcl/TApplication.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    return RunGuarded([] {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    });
}
