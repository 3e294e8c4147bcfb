// The console on screen: the received lines as bytes, drawn a row at a
// time. It implements IConsole for the command channel and shows its lines
// to assistive technology as a list.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QElapsedTimer>
#include <QRegion>
#include <QTimer>

#include "Console.h"

class QMenu;
class QAccessibleEvent;
class QPainter;
class QAccessibleInterface;

// Draws only the rows whose pixels change (a new spinner glyph repaints one
// row), at most every kRefreshMs however fast lines come, and never when
// nothing in sight changed. Assistive technology sees a list named by the
// control's accessible name, one item per line; its events go out with the
// repaints, and only while a client listens.
class ConsoleView : public QAbstractScrollArea, public IConsole {
    Q_OBJECT
public:
    // A change is on screen at most this long after it was made; the first
    // change after a quiet spell shows at once.
    static constexpr int kRefreshMs = 35;

    explicit ConsoleView(QWidget* parent = nullptr);
    ~ConsoleView() override;

    // IConsole
    int Count() const override { return static_cast<int>(lines_.size()); }
    std::string Line(int index) const override;
    void AddLine(const std::string& line) override;
    void DeleteLine(int index) override;
    void RemoveFront(int count) override;
    void Reset() override;
    int Selection() const override { return selection_; }
    void SetSelection(int index) override;  // scrolled into view at the next refresh

    // "Save Transcript..." in the context menu asks for this text.
    void SetTranscriptSource(std::function<std::string()> source) {
        transcript_ = std::move(source);
    }
    // Writes the transcript to `path`; on failure returns false with `error`.
    bool WriteTranscript(const QString& path, QString& error) const;

    QString SelectedText() const;  // the selected rows, as shown
    void SelectAll();
    int FirstVisibleRow() const;
    int VisibleRows() const;  // rows that fit whole

    // How a received line is shown: bytes 128 to 255 as Latin-1 characters;
    // the line feed that starts each line of a CR LF stream is not drawn,
    // other control bytes show as their control pictures.
    static QString Display(const std::string& line);

    // Where the console's accessibility events go. By default they go to
    // Qt (QAccessible::updateAccessibility) and only while an assistive
    // technology is listening (QAccessible::isActive()). A sink set here
    // takes every event instead, as if a client listened: the offscreen
    // platform has no accessibility bridge, so tests record events this
    // way. An empty function restores the default.
    using AccessibilitySink = std::function<void(QAccessibleEvent&)>;
    static void SetAccessibilitySink(AccessibilitySink sink);

signals:
    // A line was appended at `row` (the oldest may go just after, at the cap).
    void LineAdded(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class ConsoleAccessible;
    friend class ConsoleLineAccessible;

    struct Entry {
        std::string text;
        std::uint64_t serial;  // unique for the console's life, rising with position
    };
    // What one row of the viewport shows now.
    struct Shown {
        bool stale = true;     // not drawn as described here: repaint
        bool present = false;  // a line, or the empty background
        bool highlighted = false;
        std::uint64_t serial = 0;
        std::string bytes;  // the start of the line, as much as can be seen
    };
    struct GlyphTable;

    // How a refresh paints the rows that changed: at once, or in the next
    // pass of the event loop with whatever else the window has to paint.
    enum class Paint { Now, Later };

    void ScheduleRefresh();
    void Refresh(Paint paint = Paint::Later);
    void RepaintAll();
    // Brings the rows in view up to date; returns where they must be painted.
    QRegion UpdateRows();
    void SaveTranscript();
    int RowHeight() const;
    int RowAt(int y) const;
    bool Highlighted(int row) const;
    std::string VisiblePart(const std::string& line) const;
    void DrawRow(QPainter& painter, const Shown& row, int baseline);

    // Accessibility.
    static bool AccessibilityWanted();
    static void Send(QAccessibleEvent& event);
    int RowOfSerial(std::uint64_t serial) const;  // -1 when the line is gone
    QRect RowRect(int row) const;                 // in viewport coordinates
    QAccessibleInterface* LineInterface(int row);
    void ForgetLines(int first, int count);  // before they are removed
    void NotifyAccessibility();

    std::deque<Entry> lines_;
    std::uint64_t nextSerial_ = 1;
    std::function<std::string()> transcript_;
    int selection_ = -1;   // the channel's selection, also moved by the user
    int anchor_ = -1;      // other end of a range the user picked, or -1
    bool follow_ = false;  // scroll the selection into view at the next refresh
    bool repaintAll_ = true;
    bool refreshing_ = false;
    std::vector<Shown> shown_;
    std::unique_ptr<GlyphTable> glyphs_;
    QTimer refresh_;
    QElapsedTimer sinceRefresh_;

    // Line interfaces handed out, by line serial; each goes with its line.
    std::map<std::uint64_t, QAccessible::Id> lineInterfaces_;
    std::uint64_t announced_ = 1;           // lines from this serial on are not yet announced
    std::uint64_t announcedSelection_ = 0;  // serial of the selected line last announced
};
