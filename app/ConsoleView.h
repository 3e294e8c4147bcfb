// The console on screen: a list view over a model that holds the lines as
// received bytes. It implements IConsole for the command channel.
#pragma once

#include <QAbstractListModel>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "Console.h"

class QMenu;

class ConsoleModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& Line(int index) const { return lines_[static_cast<std::size_t>(index)]; }
    void Append(const std::string& line);
    void Remove(int first, int count);
    void Reset();

    // How a received line is shown: bytes 128 to 255 as Latin-1 characters;
    // the line feed that starts each line of a CR LF stream is not drawn,
    // other control bytes show as their control pictures.
    static QString Display(const std::string& line);

private:
    std::deque<std::string> lines_;
};

// Paints only the rows in sight, straight from the model, and repaints at
// most every kRefreshMs however fast lines come: a list view laid out all
// 100,000 rows on each change and could not keep up with the board.
class ConsoleView : public QAbstractScrollArea, public IConsole {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 50;

    explicit ConsoleView(QWidget* parent = nullptr);

    // IConsole
    int Count() const override { return model_.Count(); }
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
    // Adds entries of another part of the window (scripts) to the context
    // menu, below the console's own.
    void SetMenuExtension(std::function<void(QMenu&)> extend) { extendMenu_ = std::move(extend); }
    // Writes the transcript to `path`; on failure returns false with `error`.
    bool WriteTranscript(const QString& path, QString& error) const;

    ConsoleModel& Model() { return model_; }
    QString SelectedText() const;  // the selected rows, as shown
    void SelectAll();
    int FirstVisibleRow() const { return verticalScrollBar()->value(); }
    int VisibleRows() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void ScheduleRefresh();
    void Refresh();
    void SaveTranscript();
    int RowHeight() const;
    int RowAt(int y) const;
    bool Highlighted(int row) const;

    ConsoleModel model_;
    std::function<std::string()> transcript_;
    std::function<void(QMenu&)> extendMenu_;
    int selection_ = -1;  // the channel's selection, also moved by the user
    int anchor_ = -1;     // other end of a range the user picked, or -1
    bool follow_ = false;  // scroll the selection into view at the next refresh
    QTimer refresh_;
};
