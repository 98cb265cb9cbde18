#include "app/Unit1.h"

#include "app/ConversationLog.h"
#include "app/ConversationMenu.h"
#include "app/MessagePieces.h"
#include "app/SaveConversation.h"
#include "app/Unit1_layout.h"
#include "platform/encodings/Encodings.h"
#include "platform/vcl/components/ClassRegistry.h"
#include "platform/vcl/components/Exception.h"
#include "platform/desktop/ProgramFolders.h"
#include "platform/desktop/UserSettings.h"
#include "platform/vcl/forms/Resources.h"
#include "platform/vcl/components/SysUtils.h"
#include "platform/vcl/application/TApplication.h"
#include "platform/vcl/components/TMemoryStream.h"

#include <chrono>
#include <cstring>
#include <vector>

TForm1* Form1 = nullptr;

namespace {

// The classes and the layout that the chat window is read from.
const bool kRegistered = [] {
    RegisterClass<TEdit>();
    RegisterClass<TMemo>();
    RegisterClass<TNMUDP>();
    RegisterResource("TFORM1", kTFORM1Layout);
    return true;
}();

// The character that Enter produces in the message field.
constexpr char kEnterChar = 13;

// Takes the first sent bytes of message, which have left, off the front of the field. Text typed
// while a send waited stays; a field edited at its front is left as the user made it.
void dropSent(TEdit& field, const std::string& message, std::size_t sent)
{
    if (sent == 0)
        return;
    const std::string text = field.Text();
    if (text.compare(0, sent, message, 0, sent) == 0)
        field.SetText(text.substr(sent));
}

// The message's pieces, one datagram each: in UTF-8, or converted to the fallback code page for a
// peer that reads only its own. An empty message is one empty piece.
std::vector<Encodings::Piece> messagePieces(const std::string& message, TFallbackCodePage& codePage)
{
    std::vector<Encodings::Piece> pieces;
    if (codePage.SendInCodePage()) {
        pieces = Encodings::EncodeInPieces(message, codePage.CodePage(), TForm1::MessageBufferSize);
    } else {
        for (std::size_t at = 0; at < message.size();) {
            const std::size_t length = pieceLength(message, at, TForm1::MessageBufferSize);
            pieces.push_back({length, message.substr(at, length)});
            at += length;
        }
    }
    if (pieces.empty())
        pieces.emplace_back();
    return pieces;
}

} // namespace

TForm1::TForm1(TComponent* Owner)
    : TForm(Owner)
    , FFallbackCodePage(Application->Settings())
    , FRecentPeers(Application->Settings())
{
    (void)kRegistered; // registration happens at load time of this unit
}

void TForm1::Loaded()
{
    TForm::Loaded();
    // The box's menu holds the save command, the choice of a peer's code page and, last, the
    // switch for the notifications of received lines.
    if (Memo1) {
        AddSaveConversationCommand(*this, *Memo1);
        FLog = std::make_unique<TConversationLog>(ProgramDataFolder() + "/logs");
        AddConversationLogCommands(*Memo1, *FLog, Application->Settings());
        AddShowTimesCommand(*Memo1, Application->Settings());
        AddFallbackCodePageMenu(*Memo1, FFallbackCodePage);
        AddNotifyCommand(*Memo1, Application->Notifications());
        AddReplyCommand(*Memo1, [this](const TLineSender& sender) { ReplyTo(sender); });
    }
    // The peer field offers the peers sent to before.
    if (Edt_IpAddr)
        AddRecentPeersCompleter(*Edt_IpAddr, FRecentPeers);
}

void TForm1::ReplyTo(const TLineSender& sender)
{
    Edt_IpAddr->SetText(sender.Address);
    Edt_Msg->SetFocus();
}

void TForm1::Edt_MsgKeyPress(TObject* /*Sender*/, char& Key)
{
    if (Key != kEnterChar)
        return;
    const std::string peer = Edt_IpAddr->Text();
    NMUDP1->SetRemoteHost(peer);
    NMUDP1->SetRemotePort(NMUDP1->LocalPort());

    // A message longer than one datagram's worth leaves in order, as several datagrams. An empty
    // message still goes to the endpoint once, which refuses it.
    const std::string message = Edt_Msg->Text();
    std::size_t sent = 0;
    // One record for the message, with what of it left.
    const auto logSent = [&] {
        if (sent > 0 && FLog)
            FLog->Sent(peer, std::string_view(message).substr(0, sent));
    };
    for (const Encodings::Piece& piece : messagePieces(message, FFallbackCodePage)) {
        TMemoryStream stream;
        char buffer[MessageBufferSize];
        std::memset(buffer, 0, sizeof buffer);
        std::memcpy(buffer, piece.Bytes.data(), piece.Bytes.size());
        try {
            stream.WriteBuffer(buffer, static_cast<std::int32_t>(piece.Bytes.size()));
            NMUDP1->TransmitStream(stream);
            // The lookup answered and a datagram left: a peer worth offering again.
            if (sent == 0)
                FRecentPeers.Remember(peer);
        } catch (const EAbort&) {
            // The window was closed or destroyed during a wait: it may be gone, so touch nothing.
            throw;
        } catch (...) {
            // What has not left stays for the user to send again.
            logSent();
            dropSent(*Edt_Msg, message, sent);
            throw;
        }
        sent += piece.TextLength;
    }
    logSent();
    dropSent(*Edt_Msg, message, sent);
}

void TForm1::NMUDP1DataReceived(TComponent* /*Sender*/, int /*NumberBytes*/,
                                const std::string& FromIP, int Port)
{
    const auto received = std::chrono::system_clock::now();
    // Room for the largest datagram the endpoint delivers and a terminating zero.
    char buffer[NMUDP::ReceiveBufferSize + 1];
    std::memset(buffer, 0, sizeof buffer);
    int length = 0;
    NMUDP1->FetchReceivedData(std::span<char>(buffer, NMUDP::ReceiveBufferSize), length);
    // A peer whose system does not speak UTF-8 writes in its code page.
    const std::string line =
        Encodings::DecodeReceived(StrPas(buffer, sizeof buffer), FFallbackCodePage.CodePage());
    // Logged before the box, which may let it go in a flood.
    if (FLog)
        FLog->Received(ConversationLog::SenderName(FromIP, Port), line);
    // Who sent it and when show only when the user asks: the line is the message alone.
    Memo1->Lines()->Add(line, {FromIP, Port, received});
    // A line that arrives while the user is elsewhere asks for attention and shows in a
    // notification.
    Alert(line);
}

bool TForm1::SetPublishedField(std::string_view name, TComponent* component)
{
    if (name == "Edt_Msg")
        return (Edt_Msg = dynamic_cast<TEdit*>(component)) != nullptr;
    if (name == "Edt_IpAddr")
        return (Edt_IpAddr = dynamic_cast<TEdit*>(component)) != nullptr;
    if (name == "Memo1")
        return (Memo1 = dynamic_cast<TMemo*>(component)) != nullptr;
    if (name == "NMUDP1")
        return (NMUDP1 = dynamic_cast<TNMUDP*>(component)) != nullptr;
    return TForm::SetPublishedField(name, component);
}

std::span<const std::string_view> TForm1::PublishedFields() const
{
    static constexpr std::string_view fields[] = {"Edt_Msg", "Edt_IpAddr", "Memo1", "NMUDP1"};
    return fields;
}

std::any TForm1::MethodAddress(std::string_view name)
{
    if (name == "Edt_MsgKeyPress")
        return TKeyPressEvent([this](TObject* Sender, char& Key) { Edt_MsgKeyPress(Sender, Key); });
    if (name == "NMUDP1DataReceived")
        return TOnReceive(
            [this](TComponent* Sender, int NumberBytes, const std::string& FromIP, int Port) {
                NMUDP1DataReceived(Sender, NumberBytes, FromIP, Port);
            });
    return TForm::MethodAddress(name);
}
