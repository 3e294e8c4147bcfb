#include "ConsoleView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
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

ConsoleView::ConsoleView(QWidget* parent) : QAbstractScrollArea(parent), model_(this) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &ConsoleView::Refresh);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
            qOverload<>(&QWidget::update));
}

std::string ConsoleView::Line(int index) const {
    if (index < 0 || index >= model_.Count()) {
        return {};
    }
    return model_.Line(index);
}

void ConsoleView::AddLine(const std::string& line) {
    model_.Append(line);
    ScheduleRefresh();
}

void ConsoleView::DeleteLine(int index) {
    if (index < 0 || index >= model_.Count()) {
        return;
    }
    // Like the plain console: the selection goes with its line.
    auto shift = [index](int& row) {
        if (row == index) {
            row = -1;
        } else if (row > index) {
            --row;
        }
    };
    shift(selection_);
    shift(anchor_);
    model_.Remove(index, 1);
    ScheduleRefresh();
}

void ConsoleView::RemoveFront(int count) {
    count = std::clamp(count, 0, model_.Count());
    auto shift = [count](int& row) {
        if (row >= 0) {
            row = row < count ? -1 : row - count;
        }
    };
    shift(selection_);
    shift(anchor_);
    model_.Remove(0, count);
    ScheduleRefresh();
}

void ConsoleView::Reset() {
    selection_ = -1;
    anchor_ = -1;
    model_.Reset();
    ScheduleRefresh();
}

void ConsoleView::SetSelection(int index) {
    selection_ = (index >= 0 && index < model_.Count()) ? index : -1;
    anchor_ = -1;
    follow_ = true;
    ScheduleRefresh();
}

void ConsoleView::ScheduleRefresh() {
    // The first change after a quiet spell starts the timer; the changes
    // after it ride along, so a flood repaints a few dozen times a second.
    if (!refresh_.isActive()) {
        refresh_.start();
    }
}

int ConsoleView::RowHeight() const { return fontMetrics().height(); }

int ConsoleView::VisibleRows() const {
    return std::max(1, viewport()->height() / std::max(1, RowHeight()));
}

void ConsoleView::Refresh() {
    QScrollBar* bar = verticalScrollBar();
    const int rows = VisibleRows();
    bar->setRange(0, std::max(0, model_.Count() - rows));
    bar->setPageStep(rows);
    if (follow_ && selection_ >= 0) {
        follow_ = false;
        if (selection_ < bar->value()) {
            bar->setValue(selection_);
        } else if (selection_ >= bar->value() + rows) {
            bar->setValue(selection_ - rows + 1);
        }
    }
    viewport()->update();
}

bool ConsoleView::Highlighted(int row) const {
    if (selection_ < 0) {
        return false;
    }
    if (anchor_ < 0) {
        return row == selection_;
    }
    return row >= std::min(anchor_, selection_) && row <= std::max(anchor_, selection_);
}

void ConsoleView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int height = RowHeight();
    const int first = verticalScrollBar()->value();
    const int last = std::min(model_.Count(), first + VisibleRows() + 1);
    const QPalette& pal = palette();
    for (int row = first; row < last; ++row) {
        const QRect rect(0, (row - first) * height, viewport()->width(), height);
        if (Highlighted(row)) {
            painter.fillRect(rect, pal.brush(hasFocus() ? QPalette::Active : QPalette::Inactive,
                                             QPalette::Highlight));
            painter.setPen(pal.color(QPalette::HighlightedText));
        } else {
            painter.setPen(pal.color(QPalette::Text));
        }
        painter.drawText(rect.adjusted(3, 0, -3, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         ConsoleModel::Display(model_.Line(row)));
    }
}

void ConsoleView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    Refresh();
}

int ConsoleView::RowAt(int y) const {
    const int row = verticalScrollBar()->value() + y / std::max(1, RowHeight());
    return row < model_.Count() ? row : -1;
}

void ConsoleView::mousePressEvent(QMouseEvent* event) {
    const int row = RowAt(event->position().toPoint().y());
    if (row >= 0 && event->button() == Qt::LeftButton) {
        if ((event->modifiers() & Qt::ShiftModifier) && selection_ >= 0) {
            anchor_ = anchor_ >= 0 ? anchor_ : selection_;
        } else {
            anchor_ = -1;
        }
        selection_ = row;
        viewport()->update();
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void ConsoleView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(SelectedText());
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    const int count = model_.Count();
    int row = selection_;
    switch (event->key()) {
        case Qt::Key_Up: row = std::max(0, row - 1); break;
        case Qt::Key_Down: row = std::min(count - 1, row + 1); break;
        case Qt::Key_PageUp: row = std::max(0, row - VisibleRows()); break;
        case Qt::Key_PageDown: row = std::min(count - 1, row + VisibleRows()); break;
        case Qt::Key_Home: row = 0; break;
        case Qt::Key_End: row = count - 1; break;
        default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    if (count > 0) {
        SetSelection(row);
        Refresh();
    }
}

void ConsoleView::SelectAll() {
    if (model_.Count() > 0) {
        anchor_ = 0;
        selection_ = model_.Count() - 1;
        viewport()->update();
    }
}

QString ConsoleView::SelectedText() const {
    if (selection_ < 0) {
        return {};
    }
    const int first = anchor_ < 0 ? selection_ : std::min(anchor_, selection_);
    const int last = anchor_ < 0 ? selection_ : std::max(anchor_, selection_);
    QStringList lines;
    for (int row = first; row <= last; ++row) {
        lines << ConsoleModel::Display(model_.Line(row));
    }
    return lines.join('\n');
}

void ConsoleView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("Copy"));
    copy->setEnabled(selection_ >= 0);
    QAction* all = menu.addAction(tr("Select All"));
    menu.addSeparator();
    QAction* save = menu.addAction(tr("Save Transcript..."));
    save->setEnabled(static_cast<bool>(transcript_));
    // Entries the rest of the program adds to the console (addAction) follow.
    if (!actions().isEmpty()) {
        menu.addSeparator();
        menu.addActions(actions());
    }
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy) {
        QApplication::clipboard()->setText(SelectedText());
    } else if (chosen == all) {
        SelectAll();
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
