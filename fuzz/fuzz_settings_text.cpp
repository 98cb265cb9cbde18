// Reads arbitrary bytes as a settings file and as one value of it, and checks what the settings
// store relies on:
//
//  - a file read whole is written back as text that reads back to the same document, so a value
//    the program does not know survives any number of writes unchanged;
//  - a value set in any document is read back as it was set, whatever stood beside it;
//  - any value's text decodes without reading past its end, and what it decodes to, written
//    again, decodes to the same strings.

#include "platform/desktop/IniText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what, std::string_view input)
{
    std::fprintf(stderr, "fuzz_settings_text: %s (input of %zu bytes)\n", what.c_str(),
                 input.size());
    std::fflush(stderr);
    std::abort();
}

void checkValue(std::string_view raw)
{
    const IniText::TValue value = IniText::Decode(raw);
    if (value.Kind != IniText::TValue::TKind::Strings)
        return;
    if (value.Items.empty())
        fail("a value of strings with no string", raw);
    const IniText::TValue again = IniText::Decode(value.Items.size() == 1
                                                      ? IniText::EncodeString(value.Items[0])
                                                      : IniText::EncodeStringList(value.Items));
    if (again.Kind != IniText::TValue::TKind::Strings || again.Items != value.Items)
        fail("strings written again read back otherwise", raw);
}

void checkDocument(std::string_view text)
{
    std::optional<IniText::TDocument> document = IniText::TDocument::Parse(text);
    if (!document)
        return;
    const std::string written = document->Text();
    std::optional<IniText::TDocument> reread = IniText::TDocument::Parse(written);
    if (!reread)
        fail("a document written back does not read", text);
    if (reread->Text() != written)
        fail("a document written back reads as another", text);

    // A value of the program's own set beside whatever the file held.
    const std::vector<std::string> peers = {"10.0.0.1", std::string(text.substr(0, 40)), ""};
    document->SetRaw("Peers/Recent", IniText::EncodeStringList(peers));
    document->SetRaw("Notifications/NotifyWhenAMessageArrives", IniText::EncodeBool(false));
    const std::optional<IniText::TDocument> withOurs = IniText::TDocument::Parse(document->Text());
    if (!withOurs)
        fail("a document with a value set does not read", text);
    const std::string* raw = withOurs->Raw("Peers/Recent");
    if (!raw || IniText::Decode(*raw).Items != peers)
        fail("a list set reads back otherwise", text);
    raw = withOurs->Raw("Notifications/NotifyWhenAMessageArrives");
    if (!raw || *raw != "false")
        fail("a truth value set reads back otherwise", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkValue(input);
    checkDocument(input);
    return 0;
}
