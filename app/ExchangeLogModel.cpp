/*
 * Presents ExchangeLogRows as a flat Qt table. shown_ holds, in rising order, the log numbers of
 * the rows that pass the current filter, and view row r maps to shown_[r - Offset()], where
 * Offset() is 1 while a notice row counting dropped entries sits at row 0. Follow() pulls new
 * entries from the log and reports each kind of change as its own remove, insert or dataChanged
 * call, so attached views stay in step; a restart falls back to a full reset. SetFilter rebuilds
 * shown_ under a reset, while SetSearch touches only colours, and every cell's text and colour is
 * computed on demand.
 */
#include "ExchangeLogModel.h"

#include <algorithm>
#include <vector>

#include <QGuiApplication>
#include <QPalette>

namespace {

// Blends each channel linearly, so share 0 gives a and 1 gives b; 0.10 moves a tenth of the way
// from a to b. The result is opaque, whatever alpha the inputs have.
QColor Mix(const QColor& a, const QColor& b, double share) {
    return QColor::fromRgbF(static_cast<float>(a.redF() * (1 - share) + b.redF() * share),
                            static_cast<float>(a.greenF() * (1 - share) + b.greenF() * share),
                            static_cast<float>(a.blueF() * (1 - share) + b.blueF() * share));
}

QString DirectionName(ExchangeLog::Direction direction) {
    switch (direction) {
        case ExchangeLog::Direction::Sent:
            return QStringLiteral("sent");
        case ExchangeLog::Direction::Received:
            return QStringLiteral("received");
        case ExchangeLog::Direction::Local:
            return QStringLiteral("local");
    }
    // Reached only for a value that none of the cases name; the cell is then empty.
    return {};
}

QString Latin1(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

// The band colours are computed once from the application palette, so a later palette change does
// not reach them. The match colour is a fixed light yellow, which is why ForegroundRole forces
// black text on it.
ExchangeLogModel::ExchangeLogModel(QObject* parent) : QAbstractTableModel(parent) {
    const QPalette palette = QGuiApplication::palette();
    const QColor base = palette.color(QPalette::Base);
    const QColor accent = palette.color(QPalette::Highlight);
    bands_[0] = Mix(base, accent, 0.10);
    bands_[1] = Mix(base, accent, 0.25);
    match_ = QColor(255, 214, 0);
}

int ExchangeLogModel::rowCount(const QModelIndex& parent) const {
    // The notice row, when present, adds one row ahead of the shown rows; a valid parent has no
    // children in a flat table.
    return parent.isValid() ? 0 : Offset() + static_cast<int>(shown_.size());
}

int ExchangeLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

const ExchangeLogRows::Row* ExchangeLogModel::RowAt(int row) const {
    // With the notice on, view row 0 gives at = -1 and returns nullptr, and view row 1 reads
    // shown_[0]. Find can still return nullptr for a number that rows_ no longer keeps.
    const int at = row - Offset();
    if (at < 0 || at >= static_cast<int>(shown_.size())) {
        return nullptr;
    }
    return rows_.Find(shown_[static_cast<std::size_t>(at)]);
}

int ExchangeLogModel::RowOfNumber(std::uint64_t number) const {
    // Binary search is valid because shown_ only ever gains numbers at its end, in log order, and
    // loses them at the ends.
    const auto it = std::lower_bound(shown_.begin(), shown_.end(), number);
    if (it == shown_.end() || *it != number) {
        return -1;
    }
    return Offset() + static_cast<int>(it - shown_.begin());
}

QString ExchangeLogModel::CellText(int row, int column) const {
    const ExchangeLogRows::Row* r = RowAt(row);
    if (r == nullptr) {
        // Only the Text cell of row 0 carries the notice, for example "250 older rows dropped";
        // every other cell without a log row is empty.
        return notice_ && row == 0 && column == Text
                   ? QStringLiteral("%1 older rows dropped").arg(rows_.Dropped())
                   : QString();
    }
    switch (column) {
        case Time:
            return QString::fromStdString(FormatMs(r->timeUs));
        case Gap:
            return r->gapUs ? QString::fromStdString(FormatMs(*r->gapUs)) : QString();
        case Direction:
            return DirectionName(r->direction);
        case Text:
            return Latin1(ExchangeLog::Visible(r->text));
        case Annotation:
            return r->annotation ? Latin1(*r->annotation) : QString();
        case Exchange:
            // Exchange ids are shown plus one, so id 0 appears as 1.
            return r->exchange ? QString::number(*r->exchange + 1) : QString();
        case RoundTrip: {
            const ExchangeLogRows::Exchange* exchange =
                r->exchange ? rows_.FindExchange(*r->exchange) : nullptr;
            // A row of the exchange other than its sent line, or a row whose exchange was pruned,
            // leaves the cell empty.
            if (exchange == nullptr || exchange->sentNumber != r->number) {
                return {};  // shown on the exchange's sent line
            }
            switch (exchange->outcome) {
                case ExchangeLogRows::Outcome::Completed:
                    // A completed exchange without a recorded round trip is shown as zero.
                    return QString::fromStdString(FormatMs(exchange->roundTripUs.value_or(0)));
                case ExchangeLogRows::Outcome::TimedOut:
                    return QStringLiteral("timed out");
                case ExchangeLogRows::Outcome::Pending:
                    return QStringLiteral("no completion");
            }
            return {};
        }
        default:
            return {};
    }
}

bool ExchangeLogModel::CellMatches(int row, int column) const {
    // Only Text and Annotation cells are searched, case-insensitively, against the text as
    // displayed, so a match is always something the user can see in the cell.
    return !search_.isEmpty() && (column == Text || column == Annotation) &&
           CellText(row, column).contains(search_, Qt::CaseInsensitive);
}

bool ExchangeLogModel::RowMatchesSearch(int row) const {
    return CellMatches(row, Text) || CellMatches(row, Annotation);
}

QVariant ExchangeLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const int row = index.row();
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            return CellText(row, column);
        case Qt::TextAlignmentRole:
            if (column == Time || column == Gap || column == RoundTrip || column == Exchange) {
                return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            }
            return {};
        case Qt::BackgroundRole: {
            // A search match outranks the exchange band. Bands alternate by the parity of the
            // exchange id, so exchange 4 gets bands_[0] and 5 gets bands_[1]; rows without an
            // exchange and the notice row keep the default background.
            if (CellMatches(row, column)) {
                return match_;
            }
            const ExchangeLogRows::Row* r = RowAt(row);
            if (r != nullptr && r->exchange) {
                return bands_[*r->exchange % 2];
            }
            return {};
        }
        case Qt::ForegroundRole:
            // The highlight is light whatever the palette: dark text on it.
            return CellMatches(row, column) ? QVariant(QColor(Qt::black)) : QVariant();
        default:
            return {};
    }
}

QVariant ExchangeLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        switch (section) {
            case Time:
                return QStringLiteral("Time (ms)");
            case Gap:
                return QStringLiteral("Gap (ms)");
            case Direction:
                return QStringLiteral("Direction");
            case Text:
                return QStringLiteral("Text");
            case Annotation:
                return QStringLiteral("Annotation");
            case Exchange:
                return QStringLiteral("Exchange");
            case RoundTrip:
                return QStringLiteral("Round trip (ms)");
            default:
                return {};
        }
    }
    if (role == Qt::ToolTipRole) {
        switch (section) {
            case Time:
                return QStringLiteral("Milliseconds since the port was opened");
            case Gap:
                return QStringLiteral("Milliseconds since the line before");
            case Exchange:
                return QStringLiteral(
                    "The exchange the line belongs to: a sent line and its "
                    "reply up to the completion line");
            case RoundTrip:
                return QStringLiteral("From the sent line to the completion line");
            default:
                return {};
        }
    }
    return {};
}

void ExchangeLogModel::Rebuild() {
    // Rescans every kept row; callers wrap it in beginResetModel and endResetModel, since the row
    // count can change arbitrarily.
    shown_.clear();
    for (std::size_t i = 0; i < rows_.Size(); ++i) {
        if (rows_.Matches(rows_.At(i), filter_)) {
            shown_.push_back(rows_.At(i).number);
        }
    }
    notice_ = rows_.Dropped() > 0;
}

void ExchangeLogModel::SetFilter(LogFilter filter) {
    // An unchanged filter returns early, so attached views are not reset for nothing.
    if (filter == filter_) {
        return;
    }
    beginResetModel();
    filter_ = filter;
    Rebuild();
    endResetModel();
}

void ExchangeLogModel::SetSearch(const QString& text) {
    if (text == search_) {
        return;
    }
    search_ = text;
    // A search changes only colours, so just those two roles are signalled across the whole table.
    // An empty model is skipped because index(-1, ...) would be invalid.
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1),
                         {Qt::BackgroundRole, Qt::ForegroundRole});
    }
}

void ExchangeLogModel::Follow(const ExchangeLog& log) {
    // Taken before Take changes anything: the number of the first entry that is not yet a row.
    // With Dropped() 100 and Size() 50 it is 150. droppedBefore lets the notice text be refreshed
    // only when the count moved.
    const std::uint64_t firstNew = rows_.Dropped() + rows_.Size();
    const std::uint64_t droppedBefore = rows_.Dropped();
    const ExchangeLogRows::Taken taken = rows_.Take(log);
    // Every row was replaced, so only a reset fits. DropExcess runs before Rebuild so that the
    // rebuilt table is already within the bound.
    if (taken.restarted) {
        beginResetModel();
        rows_.DropExcess();
        Rebuild();
        endResetModel();
        return;
    }

    // Rows over the bound leave at the front.
    if (rows_.Excess() > 0) {
        // keepFrom is the first surviving row. lower_bound counts the shown numbers below it, and
        // shown_ and rows_ are trimmed between the begin and end calls. When none of the leaving
        // rows was shown, the rows go without any model signal.
        const std::uint64_t keepFrom = rows_.At(rows_.Excess()).number;
        const auto leaving = static_cast<int>(
            std::lower_bound(shown_.begin(), shown_.end(), keepFrom) - shown_.begin());
        if (leaving > 0) {
            beginRemoveRows({}, Offset(), Offset() + leaving - 1);
            shown_.erase(shown_.begin(), shown_.begin() + leaving);
            rows_.DropExcess();
            endRemoveRows();
        } else {
            rows_.DropExcess();
        }
    }
    // The first drop inserts the notice at row 0, which shifts every row down by one; later drops
    // only refresh its count. The removal above used the offset from before this insertion.
    if (!notice_ && rows_.Dropped() > 0) {
        beginInsertRows({}, 0, 0);
        notice_ = true;
        endInsertRows();
    } else if (notice_ && rows_.Dropped() != droppedBefore) {
        emit dataChanged(index(0, 0), index(0, ColumnCount - 1), {Qt::DisplayRole});
    }

    // An exchange that ended may leave the filter; it is the newest one shown.
    std::size_t leaving = 0;
    // Walks back from the newest shown row and stops at the first one that still matches; a row no
    // longer kept counts as leaving. Only this trailing run is removed.
    while (leaving < shown_.size()) {
        const ExchangeLogRows::Row* row = rows_.Find(shown_[shown_.size() - 1 - leaving]);
        if (row != nullptr && rows_.Matches(*row, filter_)) {
            break;
        }
        ++leaving;
    }
    if (leaving > 0) {
        const int last = rowCount() - 1;
        beginRemoveRows({}, last - static_cast<int>(leaving) + 1, last);
        shown_.resize(shown_.size() - leaving);
        endRemoveRows();
    }
    // Runs after the removals, so RowOfNumber gives current indices. An exchange whose sent line
    // is not shown gives -1 and is skipped.
    for (const std::uint64_t id : taken.ended) {
        const ExchangeLogRows::Exchange* exchange = rows_.FindExchange(id);
        const int row = exchange != nullptr ? RowOfNumber(exchange->sentNumber) : -1;
        if (row >= 0) {
            emit dataChanged(index(row, RoundTrip), index(row, RoundTrip), {Qt::DisplayRole});
        }
    }

    // The new rows that belong under the filter.
    std::vector<std::uint64_t> added;
    if (rows_.Size() > 0) {
        // New rows start at firstNew, unless DropExcess already removed some of them. With front
        // 900 and firstNew 950 the scan starts at index 50; with front 1000 it starts at 0.
        const std::uint64_t front = rows_.At(0).number;
        for (std::size_t i = static_cast<std::size_t>(std::max(firstNew, front) - front);
             i < rows_.Size(); ++i) {
            if (rows_.Matches(rows_.At(i), filter_)) {
                added.push_back(rows_.At(i).number);
            }
        }
    }
    if (!added.empty()) {
        // Appended at the end, which keeps shown_ in rising order for the binary searches.
        const int first = rowCount();
        beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
        shown_.insert(shown_.end(), added.begin(), added.end());
        endInsertRows();
    }
}
