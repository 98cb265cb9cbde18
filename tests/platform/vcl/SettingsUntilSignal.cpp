// A program that asks for many settings writes, says "ready" on standard output and runs its loop
// until something ends it: the test sends it SIGTERM while the writes are under way.

#include "platform/desktop/UserSettings.h"
#include "platform/vcl/components/ClassRegistry.h"
#include "platform/vcl/forms/Resources.h"
#include "platform/vcl/application/TApplication.h"
#include "tests/platform/vcl/VclTestSupport.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    TApplication application(argc, argv, {.Application = "udpchat", .Organization = "udpchat", .DesktopFile = "udpchat"});
    RegisterClass<TEdit>();
    RegisterResource("TPLAINFORM", "object Chat: TPlainForm\n  Width = 200\n  Height = 100\nend\n");
    VclTest::TPlainForm* form = nullptr;
    application.CreateForm(form);
    // Values large enough that a write takes a while; the last one is the one that counts.
    const int writes = argc > 1 ? std::stoi(argv[argc - 1]) : 50;
    for (int i = 1; i <= writes; ++i) {
        std::vector<std::string> peers(2000, std::string(100, 'p'));
        peers.front() = "write " + std::to_string(i);
        application.Settings().SetStringList("Peers/Recent", peers);
    }
    std::puts("ready");
    std::fflush(stdout);
    application.Run();
    return 0;
}
