#pragma once

#include "app/ConversationLog.h"
#include "app/FallbackCodePage.h"
#include "app/RecentPeers.h"
#include "platform/vcl/controls/TEdit.h"
#include "platform/vcl/forms/TForm.h"
#include "platform/vcl/memo/TMemo.h"
#include "udp/NMUDP.h"

#include <cstddef>
#include <memory>
#include <string>

// The chat window: the peer's address, the conversation, the message being typed, and the UDP
// endpoint that carries messages both ways. It is built from its stored layout (Unit1.form).
class TForm1 : public TForm {
public:
    // The working storage of one send: a message leaves in datagrams of at most this many bytes.
    static constexpr std::size_t MessageBufferSize = 100;

    explicit TForm1(TComponent* Owner);

    DECLARE_CLASS_NAME(TForm1)

    // Published fields, set by the form loader.
    TEdit* Edt_Msg = nullptr;
    TEdit* Edt_IpAddr = nullptr;
    TMemo* Memo1 = nullptr;
    TNMUDP* NMUDP1 = nullptr;

    // Published methods, bound by the stored layout.
    void Edt_MsgKeyPress(TObject* Sender, char& Key);
    void NMUDP1DataReceived(TComponent* Sender, int NumberBytes, const std::string& FromIP,
                            int Port);

    // Once the layout is read: the conversation box's save command, log and times switches,
    // notification switch, code page menu and "Reply to"; the peer field's recent peers.
    void Loaded() override;

    // The conversation's log, off unless the user keeps one; it writes what it took in when the
    // window goes.
    TConversationLog* Log() const { return FLog.get(); }

    // The code page a peer's text that is not UTF-8 is read in, and whether messages leave in it.
    TFallbackCodePage& FallbackCodePage() { return FFallbackCodePage; }
    // The peers sent to, offered in the peer field.
    TRecentPeers& RecentPeers() { return FRecentPeers; }

    // "Reply to" on a received line: its sender becomes the peer, and the message field takes the
    // keyboard.
    void ReplyTo(const TLineSender& sender);

    bool SetPublishedField(std::string_view name, TComponent* component) override;
    std::span<const std::string_view> PublishedFields() const override;
    std::any MethodAddress(std::string_view name) override;

private:
    std::unique_ptr<TConversationLog> FLog;
    // Both read and write the user's settings, which the application object holds for longer.
    TFallbackCodePage FFallbackCodePage;
    TRecentPeers FRecentPeers;
};

extern TForm1* Form1;
