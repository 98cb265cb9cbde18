#pragma once

#include "app/Unit1.h"
#include "platform/desktop/Notifications.h"
#include "platform/encodings/Encodings.h"
#include "platform/winsock/WinsockTesting.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/Pump.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/UdpPeer.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTest>

#include <string>

namespace TestSupport {

// The chat window created as the program creates it, from its stored layout.
class ChatWindowFixture : public ApplicationFixture {
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        // Lines that tests receive have no business on the tester's own desktop, and the choices
        // tests make none in the tester's own settings.
        application->Notifications().DisableForThisRun();
        ASSERT_TRUE(settingsFolder.isValid());
        Winsock::Testing::Reset();
        application->CreateForm(Form1);
        ASSERT_NE(Form1, nullptr);
        Form1->FallbackCodePage().SetCodePage(Encodings::kDefaultCodePage);
    }

    void TearDown() override
    {
        Winsock::Testing::Reset();
        ApplicationFixture::TearDown();
        Form1 = nullptr;
    }

    // Types text into the message field as keystrokes, then Enter.
    void typeAndSend(const std::string& text)
    {
        Form1->Edt_Msg->SetText(text);
        pressEnter();
    }

    void pressEnter() { QTest::keyClick(Form1->Edt_Msg->Widget(), Qt::Key_Return); }

    std::string memoText() { return Form1->Memo1->Lines()->Text(); }

    SettingsFolder settingsFolder;

    // peer sends datagram to the window; returns once the box holds one line more.
    void receiveFrom(UdpPeer& peer, const std::string& datagram)
    {
        const int before = Form1->Memo1->Lines()->Count();
        peer.sendTo(datagram, 5000);
        ASSERT_TRUE(PumpUntil([&] { return Form1->Memo1->Lines()->Count() > before; }));
    }
};

} // namespace TestSupport
