// A received line's sender and time: shown only in its tooltip and to its context menu's
// commands, never in its text, and gone with the line when the memo lets its oldest lines go.

#include "platform/vcl/forms/TForm.h"
#include "platform/vcl/memo/TMemo.h"
#include "tests/support/ApplicationFixture.h"
#include "tests/support/MemoLines.h"
#include "tests/support/Pump.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QHelpEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QToolTip>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

std::chrono::system_clock::time_point at(QDate date, QTime time)
{
    return std::chrono::system_clock::time_point(
        std::chrono::milliseconds(QDateTime(date, time).toMSecsSinceEpoch()));
}

class TMemoSenderTest : public ApplicationFixture {
protected:
    void SetUp() override
    {
        memo->Widget()->resize(400, 300);
        form->Show();
        // The line's sender, as a command above the standard entries reads it.
        TMenuCommand reply;
        reply.Place = TMenuPlace::AboveStandard;
        reply.Visible = [this] { return memo->MenuLineSender().has_value(); };
        reply.ShownCaption = [this] { return "Reply to " + memo->MenuLineSender()->Address; };
        reply.OnClick = [this](TObject*) { repliedTo.push_back(*memo->MenuLineSender()); };
        memo->AddMenuCommand(std::move(reply));
    }

    // The middle of line index, in the viewport's coordinates.
    QPoint lineCentre(int index)
    {
        const QTextBlock block = memo->Widget()->document()->findBlockByNumber(index);
        return memo->Widget()->cursorRect(QTextCursor(block)).center();
    }

    // The tooltip shown on hovering over line index; empty when none shows.
    std::string tooltipOn(int index)
    {
        // Qt hides a tooltip a moment after it is told to.
        QToolTip::hideText();
        if (!PumpUntil([] { return !QToolTip::isVisible(); }))
            return "(the last tooltip stayed)";
        QWidget* viewport = memo->Widget()->viewport();
        const QPoint position = lineCentre(index);
        QHelpEvent event(QEvent::ToolTip, position, viewport->mapToGlobal(position));
        QApplication::sendEvent(viewport, &event);
        return QToolTip::isVisible() ? QToolTip::text().toStdString() : "";
    }

    // The context menu opened with the mouse on line index; its first entry's text.
    QMenu* openMenuOn(int index)
    {
        QWidget* viewport = memo->Widget()->viewport();
        const QPoint position = lineCentre(index);
        QContextMenuEvent event(QContextMenuEvent::Mouse, position,
                                viewport->mapToGlobal(position));
        QApplication::sendEvent(viewport, &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

    TForm* form = new TForm(application.get());
    TMemo* memo = new TMemo(form);
    std::vector<TLineSender> repliedTo;
};

TEST_F(TMemoSenderTest, AReceivedLineTellsItsSenderOnlyInItsTooltipAndMenu)
{
    const QDate today = QDate::currentDate();
    QTest::keyClicks(memo->Widget(), "typed by hand");
    memo->Lines()->Add("hello", {"10.0.0.7", 5000, at(today, QTime(14, 3, 22))});
    memo->Lines()->Add("older", {"10.0.0.9", 40000, at(QDate(2026, 1, 2), QTime(8, 9, 10))});
    memo->Lines()->Add("added without a sender");
    memo->Lines()->Add("six", {"fd00:c0de::2", 5000, at(today, QTime(14, 3, 22))});
    memo->Lines()->Add("linked", {"fe80::1%lo", 5000, at(today, QTime(14, 3, 23))});

    struct Row {
        const char* line;
        const char* tooltip; // empty: none
        const char* reply;   // the menu's first entry when it offers to reply; empty: none
    };
    const Row rows[] = {
        {"typed by hand", "", ""},
        {"hello", "From 10.0.0.7, port 5000, at 14:03:22", "Reply to 10.0.0.7"},
        {"older", "From 10.0.0.9, port 40000, at 08:09:10 on 2026-01-02", "Reply to 10.0.0.9"},
        {"added without a sender", "", ""},
        {"six", "From fd00:c0de::2, port 5000, at 14:03:22", "Reply to fd00:c0de::2"},
        {"linked", "From fe80::1%lo, port 5000, at 14:03:23", "Reply to fe80::1%lo"},
    };
    // The text is the messages alone.
    EXPECT_EQ(memo->Lines()->Text(),
              "typed by hand\nhello\nolder\nadded without a sender\nsix\nlinked\n");
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(rows[i].line);
        EXPECT_EQ(memo->Lines()->Strings(i), rows[i].line);
        EXPECT_EQ(tooltipOn(i), rows[i].tooltip);
        QMenu* menu = openMenuOn(i);
        ASSERT_NE(menu, nullptr);
        const std::string first = menu->actions().value(0)->text().toStdString();
        if (*rows[i].reply) {
            EXPECT_EQ(first, rows[i].reply);
            menu->actions().value(0)->trigger();
        } else {
            EXPECT_EQ(first.rfind("Reply to", 0), std::string::npos) << first;
        }
        menu->close();
    }
    ASSERT_EQ(repliedTo.size(), 4u);
    EXPECT_EQ(repliedTo[3].Address, "fe80::1%lo");
    EXPECT_EQ(repliedTo[0].Address, "10.0.0.7");
    EXPECT_EQ(repliedTo[0].Port, 5000);
    EXPECT_EQ(repliedTo[1].Address, "10.0.0.9");
    EXPECT_EQ(repliedTo[1].ReceivedAt, at(QDate(2026, 1, 2), QTime(8, 9, 10)));
}

TEST_F(TMemoSenderTest, WhatALineRemembersLeavesWithTheLine)
{
    memo->SetMaxLines(3);
    const auto now = std::chrono::system_clock::now();
    for (int port = 1; port <= 4; ++port)
        memo->Lines()->Add("line " + std::to_string(port), {"10.0.0.1", port, now});
    // Each line of a datagram with a break in it is the sender's.
    memo->Lines()->Add("five\nsix", {"10.0.0.2", 5, now});
    memo->Lines()->Add("typed");

    EXPECT_EQ(MemoLines(*memo), (std::vector<std::string>{"five", "six", "typed"}));
    const std::optional<TLineSender> five = memo->Lines()->Sender(0);
    const std::optional<TLineSender> six = memo->Lines()->Sender(1);
    ASSERT_TRUE(five && six);
    EXPECT_EQ(five->Address, "10.0.0.2");
    EXPECT_EQ(six->Port, 5);
    EXPECT_FALSE(memo->Lines()->Sender(2));
    EXPECT_EQ(tooltipOn(0).rfind("From 10.0.0.2, port 5, at ", 0), 0u);
    EXPECT_EQ(tooltipOn(2), "");

    // One line at a time past the bound, as lines arrive.
    memo->Lines()->Add("seven", {"10.0.0.3", 7, now});
    EXPECT_EQ(MemoLines(*memo), (std::vector<std::string>{"six", "typed", "seven"}));
    EXPECT_EQ(memo->Lines()->Sender(0)->Port, 5);
    EXPECT_FALSE(memo->Lines()->Sender(1));
    EXPECT_EQ(memo->Lines()->Sender(2)->Port, 7);
}

} // namespace
