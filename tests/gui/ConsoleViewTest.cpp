// The on-screen console must behave exactly like the plain console the
// channel was written against: same lines, same selection, whatever the
// channel does to it (spinner deletions, clearing, dropping the oldest).
// It draws only what changed, and shows its lines to assistive technology.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include "CommandChannel.h"
#include "ConsoleView.h"
#include <gtest/gtest.h>

namespace {

struct Step {
    enum Kind { Receive, Send, Clear } kind;
    std::string bytes;
};

void Drive(IConsole& console, const std::vector<Step>& steps, std::vector<std::string>& trace) {
    CommandChannel channel(console, [](const char*, std::size_t) {});
    channel.SetConnected(true);
    for (const Step& step : steps) {
        switch (step.kind) {
            case Step::Receive:
                channel.OnSerialChar(step.bytes.data(), step.bytes.size());
                break;
            case Step::Send:
                channel.SendCommand(step.bytes, true);
                break;
            case Step::Clear:
                channel.OnClear();
                break;
        }
        std::string state = "sel=" + std::to_string(console.Selection()) + ":";
        for (int i = 0; i < console.Count(); ++i) {
            state += "[" + console.Line(i) + "]";
        }
        trace.push_back(state);
    }
}

}  // namespace

TEST(ConsoleView, FollowsThePlainConsoleStepForStep) {
    const std::vector<std::vector<Step>> cases = {
        // reply lines, then four progress lines leaving one spinner glyph
        {{Step::Send, "scan -start 7\r"},
         {Step::Receive, "Scan started\r\nOK\r\n.\r\n.\r\n.\r\n.\r\n"}},
        // a plain line between progress lines is deleted by the next one
        {{Step::Receive, "\r\n.\r\nCard\r\n.\r\n.\r"}},
        // Clear between progress lines: the next one deletes nothing
        {{Step::Receive, "x\r\n.\r"}, {Step::Clear, ""}, {Step::Receive, "\n.\r\n.\r"}},
        // empty lines, zero bytes and high bytes
        {{Step::Receive, std::string("\r\r\0a\xE9\xFF\r", 7)}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        PlainConsole plain;
        ConsoleView view;
        std::vector<std::string> expected;
        std::vector<std::string> actual;
        Drive(plain, cases[i], expected);
        Drive(view, cases[i], actual);
        EXPECT_EQ(actual, expected) << "case " << i;
    }
}

TEST(ConsoleView, DropsTheOldestLinesAtTheCapAndKeepsTheLastSelected) {
    ConsoleView view;
    CommandChannel channel(view, [](const char*, std::size_t) {});
    std::string lines;
    for (int i = 0; i < CommandChannel::kMaxConsoleLines + 5; ++i) {
        lines += "line " + std::to_string(i) + "\r";
    }
    channel.OnSerialChar(lines.data(), lines.size());
    EXPECT_EQ(view.Count(), CommandChannel::kMaxConsoleLines);
    EXPECT_EQ(view.Line(0), "line 5");
    EXPECT_EQ(view.Selection(), view.Count() - 1);
    // A progress line now replaces the selected (last) line.
    channel.OnSerialChar("\n.\r\n.\r", 6);
    EXPECT_EQ(view.Line(view.Count() - 1), "/");
    EXPECT_EQ(view.Line(view.Count() - 2), "line 100004");
    EXPECT_EQ(view.Selection(), view.Count() - 1);
}

TEST(ConsoleView, ShowsEachByteAsLatin1WithControlBytesVisible) {
    const struct {
        std::string line;
        QString shown;
    } cases[] = {
        {"\nOK", "OK"},                                // the CR LF stream's leading line feed
        {"a\nb", QString("a") + QChar(0x240A) + "b"},  // a line feed inside a line
        {"\x01\x1F\x7F", QString(QChar(0x2401)) + QChar(0x241F) + QChar(0x2421)},
        {"\xE9\xFF", QString(QChar(0xE9)) + QChar(0xFF)},  // Latin-1, not UTF-8
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConsoleView::Display(c.line), c.shown) << c.line;
    }
}

namespace {

// A console on screen, as the window shows it, with a channel feeding it.
class ShownConsole {
public:
    ShownConsole() : channel_(view_, [](const char*, std::size_t) {}) {
        channel_.SetConnected(true);
        view_.setAccessibleName("Console");
        view_.resize(320, 110);
        view_.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view_));
        view_.clearFocus();  // the tests that want it give it
        Settle();
    }

    ConsoleView& View() { return view_; }
    CommandChannel& Channel() { return channel_; }
    void Receive(const std::string& bytes) { channel_.OnSerialChar(bytes.data(), bytes.size()); }
    // Long enough for any change to have been drawn.
    static void Settle() { QTest::qWait(3 * ConsoleView::kRefreshMs); }

    // What the screen shows of the console's rows, and what a full paint
    // of the rows as they are now gives.
    QImage OnScreen() {
        const QPoint at = view_.viewport()->mapTo(view_.window(), QPoint(0, 0));
        return view_.screen()
            ->grabWindow(view_.window()->winId(), at.x(), at.y(), view_.viewport()->width(),
                         view_.viewport()->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // A console of its own given the same lines, selection and scroll
    // position, drawn whole, never shown on screen.
    QImage Reference() {
        ConsoleView fresh;
        fresh.setAttribute(Qt::WA_DontShowOnScreen);
        fresh.resize(view_.size());
        for (int i = 0; i < view_.Count(); ++i) {
            fresh.AddLine(view_.Line(i));
        }
        if (view_.SelectedText().contains('\n')) {
            fresh.SelectAll();  // the only range these tests make
        } else {
            fresh.SetSelection(view_.Selection());
        }
        fresh.show();
        Settle();
        fresh.verticalScrollBar()->setValue(view_.FirstVisibleRow());
        Settle();
        return fresh.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

private:
    ConsoleView view_;
    CommandChannel channel_;
};

// The paint events of the console's rows and the rows each asked for.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget& viewport) { viewport.installEventFilter(this); }
    std::vector<QRegion> regions;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        }
        return false;
    }
};

}  // namespace

TEST(ConsoleView, RepaintsOnlyTheRowsThatChangeAndLeavesTheScreenAsAFullPaint) {
    ShownConsole console;
    ConsoleView& view = console.View();
    const int row = view.fontMetrics().height();
    const int width = view.viewport()->width();
    console.Receive("\nfirst\r\nsecond\r\n.\r");  // two lines and a spinner glyph
    ShownConsole::Settle();
    PaintLog paints(*view.viewport());
    // Painted through the window, drawn rows move with a scroll; in a store
    // of its own (on X) a scroll paints every row that shows another line.
    const bool rowsMove = !view.viewport()->testAttribute(Qt::WA_PaintOnScreen);
    const struct {
        const char* what;
        std::function<void()> step;
        int paints;       // paint events expected, -1: any
        int rowsPainted;  // at most this many rows high, what they asked for; -1: any
    } cases[] = {
        {"the next glyph repaints its own row alone", [&] { console.Receive("\n.\r"); }, 1, 1},
        {"two glyphs that come back to the same one repaint nothing",
         [&] { console.Receive("\n.\r\n.\r"); }, 0, 0},
        {"a new line repaints the rows that changed", [&] { console.Receive("\nthird\r"); }, 1, -1},
        {"the user picks a line: its row and the old selection",
         [&] { QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(5, row / 2)); }, 1,
         -1},
        {"Select All", [&] { view.SelectAll(); }, 1, -1},
        {"the channel selects the last line again", [&] { view.SetSelection(view.Count() - 1); }, 1,
         -1},
        {"lines that scroll the console",
         [&] {
             for (int i = 0; i < 20; ++i) {
                 console.Receive("\nline " + std::to_string(i) + "\r");
             }
         },
         1, -1},
        {"one more line moves the rows up: where drawn rows move, only the old and the new last "
         "line are painted, and the strip the move uncovered",
         [&] { console.Receive("\none more\r"); }, 1, rowsMove ? 3 : -1},
        {"another window covers the console and goes away",
         [&] {
             QWidget cover;
             cover.setWindowFlags(Qt::ToolTip);  // placed where asked, without a frame
             cover.setGeometry(
                 QRect(view.viewport()->mapToGlobal(QPoint(0, 0)), QSize(width / 2, row * 2)));
             cover.show();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
             ShownConsole::Settle();
             cover.hide();
         },
         -1, -1},
        {"the same lines again give the same pixels",
         [&] {
             const int lines = view.Count();
             for (int i = 0; i < lines; ++i) {
                 console.Receive("\n" + view.Line(i).substr(1) + "\r");
             }
             view.RemoveFront(lines);
             view.SetSelection(view.Count() - 1);
         },
         -1, -1},
        {"Clear", [&] { console.Channel().OnClear(); }, 1, -1},
        {"an empty console stays as it is", [&] { view.Reset(); }, 0, 0},
    };
    for (const auto& c : cases) {
        paints.regions.clear();
        c.step();
        ShownConsole::Settle();
        if (c.paints >= 0) {
            EXPECT_EQ(static_cast<int>(paints.regions.size()), c.paints) << c.what;
        }
        if (c.rowsPainted >= 0 && !paints.regions.empty()) {
            const QRect area = paints.regions.front().boundingRect();
            EXPECT_LE(area.height(), c.rowsPainted * row) << c.what;
            EXPECT_EQ(area.width(), width) << c.what;
        }
        EXPECT_EQ(console.OnScreen(), console.Reference()) << c.what;
    }
}

TEST(ConsoleView, ShowsANewLineWithinTheRefreshTimeAndFollowsTheLastLine) {
    ShownConsole console;
    ConsoleView& view = console.View();
    for (int i = 0; i < 30; ++i) {
        console.Receive("\nline " + std::to_string(i) + "\r");
    }
    PaintLog paints(*view.viewport());
    QElapsedTimer clock;
    clock.start();
    console.Receive("\nlast\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paints.regions.empty(); }, 1000));
    // The first change after a quiet spell is drawn at once; later ones
    // within kRefreshMs of the previous paint.
    EXPECT_LT(clock.elapsed(), 2 * ConsoleView::kRefreshMs);
    EXPECT_EQ(view.FirstVisibleRow() + view.VisibleRows(), view.Count());
    EXPECT_EQ(view.SelectedText(), "last");
}

namespace {

// Events queued for the console itself (queued slot calls, such as the
// scroll area's handler of its scroll bar's range changes).
class QueuedCallLog : public QObject {
public:
    explicit QueuedCallLog(QObject& target) : target_(target) { qApp->installEventFilter(this); }
    ~QueuedCallLog() override { qApp->removeEventFilter(this); }
    int calls = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == &target_ && event->type() == QEvent::MetaCall) {
            ++calls;
        }
        return false;
    }

private:
    QObject& target_;
};

}  // namespace

TEST(ConsoleView, RefreshesOfAGrowingConsoleQueueNothingForLater) {
    ShownConsole console;
    ConsoleView& view = console.View();
    for (int i = 0; i < 20; ++i) {
        console.Receive("\nline " + std::to_string(i) + "\r");
    }
    ShownConsole::Settle();
    QueuedCallLog queued(view);
    PaintLog paints(*view.viewport());
    // Each line comes after the last refresh, so each is a refresh of its
    // own that grows the scroll bar's range and moves the rows.
    for (int i = 0; i < 5; ++i) {
        const int before = static_cast<int>(paints.regions.size());
        console.Receive("\nmore " + std::to_string(i) + "\r");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return static_cast<int>(paints.regions.size()) > before; }, 1000));
        QTest::qWait(ConsoleView::kRefreshMs);
    }
    EXPECT_EQ(queued.calls, 0);
    EXPECT_EQ(view.FirstVisibleRow() + view.VisibleRows(), view.Count());
    EXPECT_EQ(console.OnScreen(), console.Reference());
}

namespace {

// The accessibility events the console sends, as "Kind:line text".
class AccessibilityLog {
public:
    AccessibilityLog() {
        ConsoleView::SetAccessibilitySink([this](QAccessibleEvent& event) {
            QAccessibleInterface* line = event.accessibleInterface();
            ASSERT_NE(line, nullptr);
            ASSERT_TRUE(line->isValid());
            std::string kind;
            switch (event.type()) {
                case QAccessible::ObjectCreated:
                    kind = "added";
                    break;
                case QAccessible::ObjectDestroyed:
                    kind = "gone";
                    break;
                case QAccessible::Selection:
                    kind = line->state().selected ? "selected" : "unselected";
                    break;
                case QAccessible::Focus:
                    kind = "focus";
                    break;
                default:
                    kind = "event " + std::to_string(event.type());
                    break;
            }
            events_.push_back(kind + ":" + line->text(QAccessible::Name).toStdString());
        });
    }
    ~AccessibilityLog() { ConsoleView::SetAccessibilitySink({}); }
    std::vector<std::string> Take() { return std::exchange(events_, {}); }

private:
    std::vector<std::string> events_;
};

}  // namespace

TEST(ConsoleView, IsAListOfItsLinesForAssistiveTechnology) {
    ShownConsole console;
    ConsoleView& view = console.View();
    console.Receive("\nfirst\r\nsecond\r\nthird\r");
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "Console");
    ASSERT_EQ(list->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* line = list->child(i);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->role(), QAccessible::ListItem);
        EXPECT_EQ(line->text(QAccessible::Name), ConsoleView::Display(view.Line(i)));
        EXPECT_EQ(list->indexOfChild(line), i);
        EXPECT_EQ(line->parent(), list);
        EXPECT_EQ(line->state().selected, i == 2) << i;
        EXPECT_EQ(line->child(0), nullptr);
    }
    // A line's item stays with its line while others come and go, and is
    // no longer valid once its line is gone.
    QAccessibleInterface* second = list->child(1);
    QAccessibleInterface* first = list->child(0);
    const QAccessible::Id firstId = QAccessible::uniqueId(first);
    view.RemoveFront(1);
    EXPECT_EQ(QAccessible::accessibleInterface(firstId), nullptr);
    EXPECT_EQ(list->indexOfChild(second), 0);
    EXPECT_EQ(second->text(QAccessible::Name), "second");
    EXPECT_EQ(list->child(0), second);
    ASSERT_EQ(list->childCount(), 2);
    // Where a line is on screen, and which one is there.
    ShownConsole::Settle();
    const QRect where = second->rect();
    EXPECT_EQ(where.topLeft(), view.viewport()->mapToGlobal(QPoint(0, 0)));
    EXPECT_EQ(list->childAt(where.center().x(), where.center().y()), second);
    EXPECT_FALSE(second->state().offscreen);
    // The focused console names its selected line as its focus.
    view.activateWindow();
    view.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }, 2000));
    EXPECT_EQ(list->focusChild(), list->child(1));
    EXPECT_TRUE(list->child(1)->state().focused);
    view.Reset();
    EXPECT_EQ(list->childCount(), 0);
    EXPECT_EQ(list->focusChild(), nullptr);
}

TEST(ConsoleView, TellsAssistiveTechnologyOfNewLinesTheSpinnerAndClearing) {
    ShownConsole console;
    AccessibilityLog log;
    using Lines = std::vector<std::string>;
    const struct {
        const char* what;
        std::function<void()> step;
        Lines events;
    } cases[] = {
        {"a line arrives", [&] { console.Receive("\nfirst\r"); },
         Lines{"added:first", "selected:first"}},
        {"two more in one chunk", [&] { console.Receive("\nsecond\r\nthird\r"); },
         Lines{"added:second", "added:third", "unselected:first", "selected:third"}},
        {"a progress line", [&] { console.Receive("\n.\r"); },
         Lines{"added:\\", "unselected:third", "selected:\\"}},
        {"the next glyph replaces the last", [&] { console.Receive("\n.\r"); },
         Lines{"gone:\\", "added:/", "selected:/"}},
        {"the focused console moves its focus with the selection",
         [&] {
             console.View().activateWindow();
             console.View().setFocus();
             EXPECT_TRUE(QTest::qWaitFor([&] { return console.View().hasFocus(); }, 2000));
             log.Take();  // the focus event of the line already selected
             console.Receive("\nfourth\r");
         },
         Lines{"added:fourth", "unselected:/", "selected:fourth", "focus:fourth"}},
        {"Clear", [&] { console.Channel().OnClear(); },
         Lines{"gone:first", "gone:second", "gone:third", "gone:/", "gone:fourth"}},
        {"nothing happens", [] {}, Lines{}},
    };
    for (const auto& c : cases) {
        c.step();
        ShownConsole::Settle();
        EXPECT_EQ(log.Take(), c.events) << c.what;
    }
}

TEST(ConsoleView, TellsOfAFloodOnlyTheLinesThatFitOnScreen) {
    ShownConsole console;
    AccessibilityLog log;
    std::string flood;
    for (int i = 0; i < 1000; ++i) {
        flood += "\nline " + std::to_string(i) + "\r";
    }
    console.Receive(flood);
    ShownConsole::Settle();
    const std::vector<std::string> events = log.Take();
    const auto added = std::count_if(events.begin(), events.end(), [](const std::string& e) {
        return e.rfind("added:", 0) == 0;
    });
    EXPECT_EQ(added, console.View().VisibleRows() + 1);
    EXPECT_EQ(events.back(), "selected:line 999");
    // Every line is still there for whoever reads the list.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&console.View());
    ASSERT_EQ(list->childCount(), 1000);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), "line 0");
}

TEST(ConsoleView, DrawsEachRowAsItsTextLaidOutWithoutKerning) {
    ShownConsole console;
    ConsoleView& view = console.View();
    const std::vector<std::string> lines = {
        "\nCard detected: NFC-V E004010012345678 #486 AVA To Wa",  // kerning pairs
        std::string("\x01 bell \x7F\x1B[0m", 11),  // control pictures, from another font
        "\xE9t\xE9 \xC4\xD6\xDC \xFF\xB5",         // Latin-1
        "soft\xADhyphen",                          // which the text layout hides
        "",
        std::string(5000, 'W'),  // far wider than the console
    };
    for (const std::string& line : lines) {
        view.AddLine(line);
    }
    ShownConsole::Settle();
    const QImage shown = console.OnScreen();
    QImage expected(shown.size(), QImage::Format_RGB32);
    {
        QPainter painter(&expected);
        painter.fillRect(expected.rect(), view.palette().brush(QPalette::Base));
        QFont font = view.font();
        font.setKerning(false);
        painter.setFont(font);
        painter.setPen(view.palette().color(QPalette::Text));
        const int height = view.fontMetrics().height();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            painter.drawText(QPoint(3, static_cast<int>(i) * height + view.fontMetrics().ascent()),
                             ConsoleView::Display(lines[i]));
        }
    }
    EXPECT_EQ(shown, expected);
}
