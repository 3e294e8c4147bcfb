#include "ConsoleView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>

int ConsoleModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

QVariant ConsoleModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole) {
        return Display(Line(index.row()));
    }
    return {};
}

QString ConsoleModel::Display(const std::string& line) {
    QString text;
    text.reserve(static_cast<qsizetype>(line.size()));
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if (byte == '\n' && i == 0) {
            continue;
        }
        if (byte < 0x20) {
            text.append(QChar(0x2400 + byte));
        } else if (byte == 0x7F) {
            text.append(QChar(0x2421));
        } else {
            text.append(QChar(byte));  // Latin-1
        }
    }
    return text;
}

void ConsoleModel::Append(const std::string& line) {
    const int row = Count();
    beginInsertRows(QModelIndex(), row, row);
    lines_.push_back(line);
    endInsertRows();
}

void ConsoleModel::Remove(int first, int count) {
    if (count <= 0 || first < 0 || first >= Count()) {
        return;
    }
    count = std::min(count, Count() - first);
    beginRemoveRows(QModelIndex(), first, first + count - 1);
    const auto begin = lines_.begin() + first;
    lines_.erase(begin, begin + count);
    endRemoveRows();
}

void ConsoleModel::Reset() {
    beginResetModel();
    lines_.clear();
    endResetModel();
}

ConsoleView::ConsoleView(QWidget* parent) : QListView(parent), model_(this) {
    setModel(&model_);
    setUniformItemSizes(true);  // keeps layout cost flat at 100,000 lines
    setSelectionMode(QAbstractItemView::ExtendedSelection);  // the channel keeps one; users may pick more to copy
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextElideMode(Qt::ElideNone);
}

std::string ConsoleView::Line(int index) const {
    if (index < 0 || index >= model_.Count()) {
        return {};
    }
    return model_.Line(index);
}

void ConsoleView::AddLine(const std::string& line) { model_.Append(line); }

void ConsoleView::DeleteLine(int index) {
    // Like the plain console: the selection goes with its line.
    if (pendingSelection_ && index >= 0 && index < model_.Count()) {
        if (index == *pendingSelection_) {
            pendingSelection_ = -1;
        } else if (index < *pendingSelection_) {
            --*pendingSelection_;
        }
    }
    model_.Remove(index, 1);
}

void ConsoleView::RemoveFront(int count) {
    count = std::clamp(count, 0, model_.Count());
    if (pendingSelection_ && *pendingSelection_ >= 0) {
        pendingSelection_ = *pendingSelection_ < count ? -1 : *pendingSelection_ - count;
    }
    model_.Remove(0, count);
}

void ConsoleView::Reset() {
    if (pendingSelection_) {
        pendingSelection_ = -1;
    }
    model_.Reset();
}

int ConsoleView::Selection() const {
    if (pendingSelection_) {
        return *pendingSelection_;
    }
    const QModelIndex current = selectionModel()->currentIndex();
    if (!current.isValid() || !selectionModel()->isSelected(current)) {
        return -1;
    }
    return current.row();
}

void ConsoleView::SetSelection(int index) {
    const bool scheduled = pendingSelection_.has_value();
    pendingSelection_ = (index >= 0 && index < model_.Count()) ? index : -1;
    if (scheduled) {
        return;
    }
    // Selecting and scrolling once per event-loop pass keeps a flood of
    // lines cheap; the view still ends on the selected line.
    QTimer::singleShot(0, this, [this] {
        const int row = pendingSelection_.value_or(-1);
        pendingSelection_.reset();
        if (row < 0 || row >= model_.Count()) {
            selectionModel()->clearSelection();
            return;
        }
        const QModelIndex at = model_.index(row);
        selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
        scrollTo(at);
    });
}

QString ConsoleView::SelectedText() const {
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& row : rows) {
        lines << ConsoleModel::Display(model_.Line(row.row()));
    }
    return lines.join('\n');
}

void ConsoleView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("Copy"));
    copy->setEnabled(selectionModel()->hasSelection());
    QAction* all = menu.addAction(tr("Select All"));
    menu.addSeparator();
    QAction* save = menu.addAction(tr("Save Transcript..."));
    save->setEnabled(static_cast<bool>(transcript_));
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy) {
        QApplication::clipboard()->setText(SelectedText());
    } else if (chosen == all) {
        selectAll();
    } else if (chosen == save) {
        SaveTranscript();
    }
}

void ConsoleView::SaveTranscript() {
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save Transcript"), "transcript.txt",
                                     tr("Text files (*.txt);;All files (*)"));
    if (path.isEmpty()) {
        return;
    }
    QString error;
    if (!WriteTranscript(path, error)) {
        QMessageBox::warning(this, tr("Save Transcript"), tr("Could not write %1: %2").arg(path, error));
    }
}

bool ConsoleView::WriteTranscript(const QString& path, QString& error) const {
    if (!transcript_) {
        error = tr("no transcript");
        return false;
    }
    const std::string text = transcript_();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.flush()) {
        error = file.errorString();
        return false;
    }
    return true;
}
