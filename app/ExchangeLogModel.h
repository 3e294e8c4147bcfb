// The exchange log window's table: the rows of ExchangeLogRows under the
// chosen filter, one column per field, the rows of one exchange on a band of
// their own and the cells that hold the searched text highlighted. When rows
// were dropped, the first row says how many.
#pragma once

#include <cstdint>
#include <deque>

#include <QAbstractTableModel>
#include <QColor>
#include <QString>

#include "ExchangeLogRows.h"

class ExchangeLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The exchange and its round trip sit beside the times, so that they are
    // in view at the window's first size; the annotation takes what is left.
    enum Column { Time, Gap, Direction, Exchange, RoundTrip, Text, Annotation, ColumnCount };

    explicit ExchangeLogModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Takes what the log gained since the last call: the rows dropped at the
    // front, the rows that left the filter, the exchanges that ended and the
    // new rows, each as one change of the model.
    void Follow(const ExchangeLog& log);

    LogFilter Filter() const { return filter_; }
    void SetFilter(LogFilter filter);
    // Highlights the cells holding `text` (any case); empty: none.
    void SetSearch(const QString& text);
    const QString& Search() const { return search_; }
    // Whether a text or annotation cell of the row holds the searched text.
    bool RowMatchesSearch(int row) const;

    // The log row shown at `row`; nullptr for the row that counts the dropped ones.
    const ExchangeLogRows::Row* RowAt(int row) const;
    // Where the row of log entry `number` is shown, or -1.
    int RowOfNumber(std::uint64_t number) const;
    // A cell as shown; copying and the CSV file take the same text.
    QString CellText(int row, int column) const;
    const ExchangeLogRows& Rows() const { return rows_; }

private:
    int Offset() const { return notice_ ? 1 : 0; }
    void Rebuild();
    bool CellMatches(int row, int column) const;

    ExchangeLogRows rows_;
    LogFilter filter_ = LogFilter::All;
    std::deque<std::uint64_t> shown_;  // numbers of the rows shown, in order
    bool notice_ = false;              // row 0 counts the dropped rows
    QString search_;
    QColor bands_[2];
    QColor match_;
};
