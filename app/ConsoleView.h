// The console on screen: a list view over a model that holds the lines as
// received bytes. It implements IConsole for the command channel.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "Console.h"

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

class ConsoleView : public QListView, public IConsole {
    Q_OBJECT
public:
    explicit ConsoleView(QWidget* parent = nullptr);

    // IConsole
    int Count() const override { return model_.Count(); }
    std::string Line(int index) const override;
    void AddLine(const std::string& line) override;
    void DeleteLine(int index) override;
    void RemoveFront(int count) override;
    void Reset() override;
    int Selection() const override;
    void SetSelection(int index) override;

    // "Save Transcript..." in the context menu asks for this text.
    void SetTranscriptSource(std::function<std::string()> source) {
        transcript_ = std::move(source);
    }

    ConsoleModel& Model() { return model_; }
    QString SelectedText() const;
    // Writes the transcript to `path`; on failure returns false with `error`.
    bool WriteTranscript(const QString& path, QString& error) const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void SaveTranscript();

    ConsoleModel model_;
    std::function<std::string()> transcript_;
    // The selection the channel asked for, not yet handed to the selection
    // model. A selection change makes the list lay out every row at once,
    // so it is handed over once per event-loop pass, not once per line.
    std::optional<int> pendingSelection_;
};
