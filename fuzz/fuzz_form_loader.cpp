// Reads arbitrary text as the chat window's stored layout, through the real form loader and the
// window's real classes (TForm1, TEdit, TMemo, TNMUDP). Every text must give one of:
//
//  - a window whose published fields are all set, each to the component of its name;
//  - a load error (EReadError) that names a line of the text: "Error reading X line N: reason";
//  - the endpoint's own failure (UDPSockError), for a layout that binds two endpoints to one port.
//
// Whatever the outcome, nothing is left behind once the window is gone or the load has failed:
// no window, no socket, no start-up of the sockets layer.
//
// A layout can bind the endpoint to any port, so make fuzz runs this target in a private network
// namespace (scripts/in-netns): the ports it takes are never the machine's.

#include "fuzz/FuzzSupport.h"
#include "app/Unit1.h"
#include "platform/vcl/forms/Resources.h"
#include "platform/vcl/application/TApplication.h"
#include "platform/winsock/WinsockTesting.h"

#include <QApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const std::string& what) { fuzz::failRun("fuzz_form_loader", what); }

// The lines the loader counts: a line ends at CR LF, CR or LF.
long lineCount(std::string_view text)
{
    long lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        if (text[i] == '\r' || text[i] == '\n')
            ++lines;
    }
    return lines;
}

void checkLoadError(const std::string& message, std::string_view text)
{
    static constexpr std::string_view prefix = "Error reading ";
    static constexpr std::string_view line = " line ";
    const std::size_t at = message.find(line, prefix.size());
    if (!message.starts_with(prefix) || at == std::string::npos || at == prefix.size())
        fail("a load error that names no line: " + message);
    const char* digits = message.c_str() + at + line.size();
    char* end = nullptr;
    const long number = std::strtol(digits, &end, 10);
    if (end == digits || std::strncmp(end, ": ", 2) != 0 || end[2] == '\0')
        fail("a load error that names no line and reason: " + message);
    if (number < 1 || number > lineCount(text))
        fail("a load error names line " + std::to_string(number) + " of a text of "
             + std::to_string(lineCount(text)) + " lines: " + message);
}

void checkForm(const TForm1& form)
{
    const std::pair<const char*, const TComponent*> fields[] = {
        {"Edt_Msg", form.Edt_Msg},
        {"Edt_IpAddr", form.Edt_IpAddr},
        {"Memo1", form.Memo1},
        {"NMUDP1", form.NMUDP1},
    };
    for (const auto& [name, component] : fields) {
        if (!component)
            fail(std::string("a window loaded without ") + name);
        if (component->Owner() != &form || component->Name() != name)
            fail(std::string("the field ") + name + " holds the component " + component->Name());
    }
    if (form.ComponentState() != 0)
        fail("the window is still marked as loading");
}

void checkNothingLeft(qsizetype windowsBefore)
{
    if (QApplication::topLevelWidgets().size() != windowsBefore)
        fail("a window outlived its form");
    if (Winsock::Testing::OpenSocketCount() != 0)
        fail(std::to_string(Winsock::Testing::OpenSocketCount()) + " sockets left open");
    if (Winsock::Testing::StartupCount() != 0)
        fail(std::to_string(Winsock::Testing::StartupCount())
             + " start-ups of the sockets layer left");
}

} // namespace

// The font library drops references to some of its blocks as fonts are looked up; that is its
// business, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::startApplication("fuzz_form_loader", "an error box during loading");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A view of the input itself, so that a read past its end is caught.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RegisterResource("TFORM1", text);
    const qsizetype windowsBefore = QApplication::topLevelWidgets().size();
    try {
        TForm1* form = TForm::Create<TForm1>(Application);
        checkForm(*form);
        delete form;
    } catch (const EReadError& e) {
        checkLoadError(e.Message(), text);
    } catch (const UDPSockError& e) {
        // An endpoint's own failure: a port that another endpoint of the layout holds.
        if (e.Message() != "Unknown Error No. 10048")
            fail("the endpoint raised: " + e.Message());
    } catch (const std::exception& e) {
        fail(std::string("loading raised something else: ") + e.what());
    }
    checkNothingLeft(windowsBefore);
    return 0;
}
