/*
 * Shows the session's exchange log in a table backed by ExchangeLogModel. Around the table sit a
 * filter box, a search field, a hex view of the current row's bytes, and buttons to copy and
 * export. The window is a session listener only while it is shown. Each log-change notice arms a
 * single-shot timer whose interval depends on how long lines have kept coming. The timer's Refresh
 * hands the log to the model and keeps the view at the bottom when it was already there. The
 * filter and geometry are read from an INI settings file at construction. They are written back
 * when the filter changes, on close, and on destruction of a visible window.
 */
#include "ExchangeLogWindow.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "Settings.h"

namespace {

// Default size set in the constructor before any stored place applies. kMinWidth and kMinHeight
// are the smallest stored size LoadSettings will restore, so a zero or collapsed saved geometry
// falls back to the default.
constexpr int kDefaultWidth = 960;
constexpr int kDefaultHeight = 540;
constexpr int kMinWidth = 320;
constexpr int kMinHeight = 200;

// Pairs a filter with its combo caption. The filter travels as the item's int data, so a combo
// index need not equal the enum value.
struct FilterChoice {
    LogFilter filter;
    const char* caption;
};
// The order here is the order of the Show combo's entries; ApplyFilter finds an entry by its data,
// not by position.
constexpr FilterChoice kFilterChoices[] = {
    {LogFilter::All, "All lines"},
    {LogFilter::Sent, "Sent lines only"},
    {LogFilter::Received, "Received lines only"},
    {LogFilter::Unfinished, "Exchanges that timed out or got no completion"},
};

// Column widths in average characters.
constexpr int kColumnChars[ExchangeLogModel::ColumnCount] = {12, 10, 9, 9, 15, 40, 40};

// Draws a cell as its text on its background and nothing else: the view
// repaints the rows in sight at every update while a stream comes, and the
// style's item drawing (a text layout per cell) cost several times more.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Takes the cell text from CellText, and only the background, foreground and alignment roles
    // from data(). Selection overrides the model's colours entirely: a selected row with its own
    // background is drawn in highlight and highlighted-text colours.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The cast relies on the delegate being installed only on table_, whose model is model_.
        const auto& model = static_cast<const ExchangeLogModel&>(*index.model());
        // The inactive group when the window is not active, so selection colours dim as the
        // style's own drawing would.
        const QPalette::ColorGroup group =
            (option.state & QStyle::State_Active) != 0 ? QPalette::Active : QPalette::Inactive;
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        QColor text = option.palette.color(group, QPalette::Text);
        if (selected) {
            painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
            text = option.palette.color(group, QPalette::HighlightedText);
        } else if (const QVariant background = model.data(index, Qt::BackgroundRole);
                   background.isValid()) {
            // The foreground role is read only when a background is given; an unshaded, unselected
            // row keeps the palette's text colour.
            painter->fillRect(option.rect, background.value<QColor>());
            if (const QVariant foreground = model.data(index, Qt::ForegroundRole);
                foreground.isValid()) {
                text = foreground.value<QColor>();
            }
        }
        // kPadding pixels are kept clear on each side; the fit test below measures against this
        // narrower area.
        const QRect area = option.rect.adjusted(kPadding, 0, -kPadding, 0);
        const QString shown = model.CellText(index.row(), index.column());
        const QVariant alignment = model.data(index, Qt::TextAlignmentRole);
        const Qt::Alignment flags = alignment.isValid() ? alignment.value<Qt::Alignment>()
                                                        : Qt::AlignLeft | Qt::AlignVCenter;
        painter->setPen(text);
        // The table's font is fixed-pitch: a text that fits needs no eliding
        // (which lays the text out once more).
        const bool fits =
            shown.size() * option.fontMetrics.horizontalAdvance(QLatin1Char('0')) <= area.width();
        // TextSingleLine treats any line breaks in a cell's text as spaces, so a cell never draws
        // a second line.
        painter->drawText(
            area, static_cast<int>(flags | Qt::TextSingleLine),
            fits ? shown : option.fontMetrics.elidedText(shown, Qt::ElideRight, area.width()));
        // The focus frame is drawn over the text with the application style, after the text so it
        // stays visible.
        if ((option.state & QStyle::State_HasFocus) != 0) {
            QStyleOptionFocusRect focus;
            // Copies only the QStyleOption part of option (rect, state, palette, font metrics)
            // into the focus option.
            focus.QStyleOption::operator=(option);
            focus.backgroundColor = option.palette.color(group, QPalette::Base);
            QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter);
        }
    }

private:
    // Pixels kept clear at each side of a cell's text.
    static constexpr int kPadding = 3;
};

// Returns false with error set from QSaveFile when opening, a full write or the commit fails;
// callers show that text to the user.
bool WriteFile(const QString& path, const QByteArray& bytes, QString& error) {
    // A temporary file renamed over the path: a failed write leaves the
    // file that was there as it was.
    QSaveFile file(path);
    // A write returning fewer bytes than given counts as failure; without a commit the temporary
    // file is dropped.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

// Builds the widgets, wires the signals, and reads the stored settings last, so ApplyFilter and
// setGeometry act on a finished table. Listening to the session starts only in showEvent.
ExchangeLogWindow::ExchangeLogWindow(ReaderSession& session, std::string settingsPath,
                                     QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session), settingsPath_(std::move(settingsPath)) {
    setWindowTitle(tr("Exchange Log"));
    // WA_QuitOnClose off: this window does not count when deciding whether closing the last window
    // ends the application.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* showLabel = new QLabel(tr("&Show:"), this);
    filter_ = new QComboBox(this);
    for (const FilterChoice& choice : kFilterChoices) {
        // The enum is stored as int item data, read back in the activated handler, and looked up
        // with findData in ApplyFilter.
        filter_->addItem(tr(choice.caption), static_cast<int>(choice.filter));
    }
    showLabel->setBuddy(filter_);
    auto* findLabel = new QLabel(tr("&Find:"), this);
    find_ = new QLineEdit(this);
    find_->setClearButtonEnabled(true);
    findLabel->setBuddy(find_);
    auto* previous = new QPushButton(tr("&Previous"), this);
    auto* next = new QPushButton(tr("&Next"), this);

    table_ = new QTableView(this);
    table_->setAccessibleName(tr("Exchange log"));
    table_->setModel(&model_);
    // The delegate is parented to the table, so it is deleted with it.
    table_->setItemDelegate(new CellDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Extended selection lets several rows go to Copy; SelectedText takes whole selected rows.
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setWordWrap(false);
    // Fixed pitch: times, hex and texts line up from row to row.
    table_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    table_->setShowGrid(false);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // One height for every row: the view places rows without measuring them.
    QHeaderView* rows = table_->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // Row height comes from the table's fixed font plus six pixels of room, and stays the same for
    // every row under the Fixed mode.
    rows->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    rows->hide();
    QHeaderView* columns = table_->horizontalHeader();
    // The last column takes up whatever width the others leave.
    columns->setStretchLastSection(true);
    // Widths follow the fixed font: 12 characters at an average 8 pixels make the first column 96
    // pixels wide.
    for (int column = 0; column < ExchangeLogModel::ColumnCount; ++column) {
        table_->setColumnWidth(column,
                               kColumnChars[column] * table_->fontMetrics().averageCharWidth());
    }

    auto* bytesBox = new QWidget(this);
    auto* bytesLabel = new QLabel(tr("&Bytes of the current row:"), bytesBox);
    bytes_ = new QPlainTextEdit(bytesBox);
    bytes_->setReadOnly(true);
    bytes_->setLineWrapMode(QPlainTextEdit::NoWrap);
    bytes_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    bytesLabel->setBuddy(bytes_);
    auto* bytesLayout = new QVBoxLayout(bytesBox);
    bytesLayout->setContentsMargins(0, 0, 0, 0);
    bytesLayout->addWidget(bytesLabel);
    bytesLayout->addWidget(bytes_);

    // The table sits above the byte view; extra height is shared 4 to 1 between them when the
    // window grows.
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(table_);
    splitter->addWidget(bytesBox);
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);

    status_ = new QLabel(this);
    // Selectable, so a written path or an error text can be copied.
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* copy = new QPushButton(tr("&Copy"), this);
    auto* exportCsv = new QPushButton(tr("&Export CSV..."), this);
    exportCsv->setToolTip(tr("The rows shown, one line each, with their columns"));
    auto* exportTranscript = new QPushButton(tr("Export &Transcript..."), this);
    exportTranscript->setToolTip(tr("The whole exchange log, as Save Transcript writes it"));

    auto* top = new QHBoxLayout;
    top->addWidget(showLabel);
    top->addWidget(filter_);
    top->addStretch(1);
    top->addWidget(findLabel);
    top->addWidget(find_, 1);
    top->addWidget(previous);
    top->addWidget(next);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(status_, 1);
    bottom->addWidget(copy);
    bottom->addWidget(exportCsv);
    bottom->addWidget(exportTranscript);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(splitter, 1);
    layout->addLayout(bottom);

    // Keys: Ctrl+F to the search field, F3 and Shift+F3 through the matches,
    // Ctrl+C and Ctrl+A in the table (also in its context menu).
    auto* findAction = new QAction(tr("Find"), this);
    findAction->setShortcut(QKeySequence::Find);
    // selectAll, so typing replaces the previous search instead of appending to it.
    connect(findAction, &QAction::triggered, this, [this] {
        find_->setFocus(Qt::ShortcutFocusReason);
        find_->selectAll();
    });
    auto* nextAction = new QAction(tr("Find Next"), this);
    nextAction->setShortcut(QKeySequence::FindNext);
    connect(nextAction, &QAction::triggered, this, [this] { FindNext(false); });
    auto* previousAction = new QAction(tr("Find Previous"), this);
    previousAction->setShortcut(QKeySequence::FindPrevious);
    connect(previousAction, &QAction::triggered, this, [this] { FindNext(true); });
    // These three live on the window with the default window shortcut context, so they work from
    // any of its widgets.
    addActions({findAction, nextAction, previousAction});

    // Copy and Select All belong to the table with WidgetShortcut context. Ctrl+C or Ctrl+A in the
    // find field or byte view keeps those widgets' own behaviour.
    auto* copyAction = new QAction(tr("Copy"), table_);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(copyAction, &QAction::triggered, this, [this] { Copy(); });
    auto* allAction = new QAction(tr("Select All"), table_);
    allAction->setShortcut(QKeySequence::SelectAll);
    allAction->setShortcutContext(Qt::WidgetShortcut);
    connect(allAction, &QAction::triggered, table_, &QTableView::selectAll);
    table_->addActions({copyAction, allAction});
    // The table's right-click menu lists exactly the actions added to it.
    table_->setContextMenuPolicy(Qt::ActionsContextMenu);

    // activated fires only on a user's choice, not on ApplyFilter's setCurrentIndex. A filter
    // applied from settings is therefore not saved again.
    connect(filter_, &QComboBox::activated, this, [this](int index) {
        SetFilter(static_cast<LogFilter>(filter_->itemData(index).toInt()));
    });
    // Each edit sets the model's search and clears an old "No row holds" message. Only FindNext
    // moves the current row.
    connect(find_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_.SetSearch(text);
        status_->clear();
    });
    // Return searches forward and Shift+Return backward, judged by the modifiers held when the
    // signal arrives.
    connect(find_, &QLineEdit::returnPressed, this,
            [this] { FindNext((QApplication::keyboardModifiers() & Qt::ShiftModifier) != 0); });
    connect(next, &QPushButton::clicked, this, [this] { FindNext(false); });
    connect(previous, &QPushButton::clicked, this, [this] { FindNext(true); });
    connect(copy, &QPushButton::clicked, this, [this] { Copy(); });
    connect(exportCsv, &QPushButton::clicked, this, [this] { Export(true); });
    connect(exportTranscript, &QPushButton::clicked, this, [this] { Export(false); });
    // The byte view follows the current row.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { ShowBytes(); });
    // After a model reset the current row may hold a different line or none, so the byte view is
    // rebuilt.
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] { ShowBytes(); });

    // Single shot: OnLogChanged starts it only when it is not pending, so at most one Refresh is
    // queued at a time.
    refresh_.setSingleShot(true);
    // Both clocks start here, so elapsed() is meaningful before the first Refresh.
    sinceRefresh_.start();
    burst_.start();
    connect(&refresh_, &QTimer::timeout, this, [this] { Refresh(); });

    // The default asker is a save-file dialog; SetPathAsker can replace it, for example to supply
    // a path without a dialog.
    askPath_ = [this](const QString& title, const QString& name, const QString& types) {
        return QFileDialog::getSaveFileName(this, title, name, types);
    };
    resize(kDefaultWidth, kDefaultHeight);
    // Settings come last, so a stored filter and geometry override the defaults set above.
    LoadSettings();
}

// A window already closed saved its settings in closeEvent; only one still visible saves here.
ExchangeLogWindow::~ExchangeLogWindow() {
    if (isVisible()) {
        SaveSettings();
    }
    if (listening_) {
        // The session keeps a pointer to its listeners, so the window leaves before it is gone.
        // ExchangeLogOpener must therefore be destroyed before the session.
        session_.RemoveListener(this);
    }
}

// Example: an empty settingsPath, rememberPosition true and no fixed ports give
// SettingsFilePath(). Any fixed port gives an empty path, so the window keeps nothing.
std::string ExchangeLogWindow::SettingsPathFor(const PortSetupOptions& options) {
    if (!options.settingsPath.empty()) {
        return options.settingsPath;
    }
    return options.rememberPosition && options.fixedPorts.empty() ? SettingsFilePath()
                                                                  : std::string();
}

// shown_ tells SaveSettings that the current geometry is the window's own. The listening_ guard
// keeps the window from registering twice.
void ExchangeLogWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    shown_ = true;
    if (!listening_) {
        session_.AddListener(this);
        listening_ = true;
        Refresh();  // what the log gained while the window was closed
    }
}

void ExchangeLogWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Closed or minimised: nothing to draw, so the log is not followed; the
    // next show takes up what it gained meanwhile.
    if (listening_) {
        session_.RemoveListener(this);
        listening_ = false;
    }
    // A pending refresh is dropped; the Refresh in the next showEvent takes up the lines it would
    // have shown.
    refresh_.stop();
}

// Saves before the base handler closes the window, while its geometry is still the one on screen.
void ExchangeLogWindow::closeEvent(QCloseEvent* event) {
    SaveSettings();
    QWidget::closeEvent(event);
}

// Called for each log change while listening; the changes are coalesced onto refresh_.
void ExchangeLogWindow::OnLogChanged() {
    // The pending refresh will take up this change as well.
    if (refresh_.isActive()) {
        return;
    }
    // Lines after a quiet spell show at once. Once they have kept coming
    // for kStreamAfterMs, the rows in sight are redrawn only a few times a
    // second: all anyone can read of a stream, and drawing them is most of
    // what the window costs.
    if (sinceRefresh_.elapsed() >= kStreamRefreshMs) {
        // Restarting burst_ marks the start of a new run of changes. Example: after a 300 ms quiet
        // spell a change restarts burst_ and waits kRefreshMs (50). Each Refresh restarts
        // sinceRefresh_, so changes that keep coming leave burst_ running. Once it passes 500 ms,
        // the wait becomes 250 ms.
        burst_.restart();
    }
    refresh_.start(burst_.elapsed() >= kStreamAfterMs ? kStreamRefreshMs : kRefreshMs);
}

// Reads the scroll position before the model grows. A user scrolled up stays in place, and one at
// the end keeps following new lines.
void ExchangeLogWindow::Refresh() {
    sinceRefresh_.restart();
    const QScrollBar* bar = table_->verticalScrollBar();
    // A table that fits without scrolling has maximum 0, so it counts as following.
    const bool following = bar->value() >= bar->maximum();
    model_.Follow(session_.Log());
    if (following) {
        table_->scrollToBottom();
    }
}

// The user's choice is applied and saved at once. LoadSettings calls ApplyFilter instead, which
// does not save.
void ExchangeLogWindow::SetFilter(LogFilter filter) {
    ApplyFilter(filter);
    SaveSettings();
}

void ExchangeLogWindow::ApplyFilter(LogFilter filter) {
    // The current row stays current when the new filter shows it.
    const ExchangeLogRows::Row* current = model_.RowAt(table_->currentIndex().row());
    const std::optional<std::uint64_t> number =
        current != nullptr ? std::optional(current->number) : std::nullopt;
    model_.SetFilter(filter);
    // Keeps the combo in step when the filter comes from settings or SetFilter rather than from
    // the combo itself.
    const int index = filter_->findData(static_cast<int>(filter));
    if (index >= 0 && filter_->currentIndex() != index) {
        filter_->setCurrentIndex(index);
    }
    // When the new filter hides that line, or no row was current, the view goes to the end, where
    // new lines arrive.
    const int row = number ? model_.RowOfNumber(*number) : -1;
    if (row >= 0) {
        table_->setCurrentIndex(model_.index(row, 0));
        table_->scrollTo(model_.index(row, 0), QAbstractItemView::PositionAtCenter);
    } else {
        table_->scrollToBottom();
    }
}

// Searches cyclically from the row after (or before) the current one. Each row is tried once, the
// current row last.
bool ExchangeLogWindow::FindNext(bool backwards) {
    const int count = model_.rowCount();
    if (find_->text().isEmpty() || count == 0) {
        return false;
    }
    // With no current row, the start lies just outside the table: -1 forward, so the first try is
    // row 0; count backward, so the first try is count-1.
    const int current =
        table_->currentIndex().isValid() ? table_->currentIndex().row() : (backwards ? count : -1);
    const int step = backwards ? -1 : 1;
    for (int i = 1; i <= count; ++i) {
        // Wraps both ways. With count 5 and current row 3 going forward, rows 4, 0, 1, 2, 3 are
        // tried; backward from 0, rows 4, 3, 2, 1, 0. Adding count first turns C++'s negative
        // remainder non-negative.
        const int row = ((current + step * i) % count + count) % count;
        if (model_.RowMatchesSearch(row)) {
            // Keeps the current column, or column 0 when there is none.
            const QModelIndex index =
                model_.index(row, std::max(0, table_->currentIndex().column()));
            // Makes the match current and selects its whole row, replacing any extended selection.
            table_->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            table_->scrollTo(index);
            status_->clear();
            return true;
        }
    }
    // Shown in the status line until the search text changes or a later search succeeds.
    status_->setText(tr("No row holds \"%1\".").arg(find_->text()));
    return false;
}

// selectedRows does not return rows in table order, so they are sorted by row first. Each row
// gives every column's CellText, joined by tabs. Nothing selected gives an empty string.
QString ExchangeLogWindow::SelectedText() const {
    QModelIndexList selected = table_->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& index : selected) {
        QStringList cells;
        for (int column = 0; column < ExchangeLogModel::ColumnCount; ++column) {
            cells << model_.CellText(index.row(), column);
        }
        lines << cells.join('\t');
    }
    return lines.join('\n');
}

// An empty selection leaves the clipboard as it was.
void ExchangeLogWindow::Copy() {
    const QString text = SelectedText();
    if (!text.isEmpty()) {
        QApplication::clipboard()->setText(text);
    }
}

// Each line holds the offset in at least four hex digits, two spaces, sixteen upper-case hex pairs
// each followed by a space, one space, then the characters. A short last line is padded with three
// spaces per missing byte so the characters line up. Example: "AB" gives "0000  41 42 ", then 42
// spaces, a space and "AB". Empty input gives an empty string.
QString ExchangeLogWindow::HexDump(const std::string& bytes) {
    constexpr std::size_t kPerLine = 16;
    QString out;
    for (std::size_t at = 0; at < bytes.size(); at += kPerLine) {
        const std::size_t n = std::min(kPerLine, bytes.size() - at);
        QString hex;
        QString chars;
        for (std::size_t i = 0; i < kPerLine; ++i) {
            if (i < n) {
                const auto byte = static_cast<unsigned char>(bytes[at + i]);
                hex += QStringLiteral("%1 ").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
                // Only bytes 0x20 to 0x7e appear as themselves; control bytes and those above 0x7e
                // become '.'.
                chars += byte >= 0x20 && byte < 0x7f ? QChar(byte) : QChar('.');
            } else {
                hex += QStringLiteral("   ");
            }
        }
        // The offset is the position of the line's first byte, zero-padded to four hex digits.
        out += QStringLiteral("%1  %2 %3\n").arg(at, 4, 16, QLatin1Char('0')).arg(hex, chars);
    }
    return out;
}

// Shows the byte count, then the dump. "byte" is singular only for exactly one; empty text shows
// "0 bytes" and no dump lines. No current row clears the view.
void ExchangeLogWindow::ShowBytes() {
    const ExchangeLogRows::Row* row = model_.RowAt(table_->currentIndex().row());
    if (row == nullptr) {
        bytes_->clear();
        return;
    }
    const QString count =
        row->text.size() == 1 ? tr("1 byte") : tr("%1 bytes").arg(row->text.size());
    bytes_->setPlainText(count + "\n" + HexDump(row->text));
}

// Quotes a field that holds a comma, a double quote, CR or LF, or that starts or ends with a
// space; quotes inside are doubled. Example: a"b becomes "a""b". Empty text is returned unquoted.
QString ExchangeLogWindow::CsvField(const QString& text) {
    static const QString kSpecial = QStringLiteral(",\"\r\n");
    const bool quote =
        std::any_of(text.begin(), text.end(), [](QChar c) { return kSpecial.contains(c); }) ||
        text.startsWith(' ') || text.endsWith(' ');
    if (!quote) {
        return text;
    }
    QString doubled = text;
    doubled.replace('"', QStringLiteral("\"\""));
    return '"' + doubled + '"';
}

// Writes a header from the model's column titles, then one CRLF-ended line per row under the
// current filter. The whole text is encoded as UTF-8 and written in one go.
bool ExchangeLogWindow::ExportCsv(const QString& path, QString& error) const {
    auto line = [](const QStringList& cells) {
        QStringList fields;
        for (const QString& cell : cells) {
            fields << CsvField(cell);
        }
        return fields.join(',') + QStringLiteral("\r\n");
    };
    QStringList header;
    for (int column = 0; column < ExchangeLogModel::ColumnCount; ++column) {
        header << model_.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    QString text = line(header);
    for (int row = 0; row < model_.rowCount(); ++row) {
        if (model_.RowAt(row) == nullptr) {
            continue;  // the row counting dropped rows is no line of the log
        }
        QStringList cells;
        for (int column = 0; column < ExchangeLogModel::ColumnCount; ++column) {
            cells << model_.CellText(row, column);
        }
        text += line(cells);
    }
    return WriteFile(path, text.toUtf8(), error);
}

// The full rendered log, whatever the filter and search, written as the bytes Render returns.
bool ExchangeLogWindow::ExportTranscript(const QString& path, QString& error) const {
    const std::string text = session_.Log().Render();
    return WriteFile(path, QByteArray(text.data(), static_cast<qsizetype>(text.size())), error);
}

// csv picks the title, suggested name, file types and writer. The outcome goes to the status line;
// a failure also raises a warning box.
void ExchangeLogWindow::Export(bool csv) {
    const QString title = csv ? tr("Export CSV") : tr("Export Transcript");
    const QString path = askPath_(
        title, csv ? "exchange-log.csv" : "transcript.txt",
        csv ? tr("CSV files (*.csv);;All files (*)") : tr("Text files (*.txt);;All files (*)"));
    // A cancelled dialog gives an empty path: nothing is written and the status stays as it was.
    if (path.isEmpty()) {
        return;
    }
    QString error;
    if (csv ? ExportCsv(path, error) : ExportTranscript(path, error)) {
        status_->setText(tr("Written to %1.").arg(path));
    } else {
        status_->setText(tr("Not written: %1").arg(error));
        QMessageBox::warning(this, title, tr("Could not write %1: %2").arg(path, error));
    }
}

// An unknown Filter key is ignored, and the model keeps its filter. Missing place keys read as 0,
// which fails the size test, so the default size stays.
void ExchangeLogWindow::LoadSettings() {
    if (settingsPath_.empty()) {
        return;
    }
    IniFile ini;
    if (!ini.Load(settingsPath_)) {
        return;  // no file yet, or one that cannot be read: the defaults
    }
    if (const auto key = ini.Get(kSection, "Filter")) {
        if (const auto filter = LogFilterFromKey(*key)) {
            ApplyFilter(*filter);
        }
    }
    const QRect rect(ini.GetInt(kSection, "Left", 0), ini.GetInt(kSection, "Top", 0),
                     ini.GetInt(kSection, "Width", 0), ini.GetInt(kSection, "Height", 0));
    // A place no screen shows any more (a monitor unplugged) is not taken.
    const QList<QScreen*> screens = QGuiApplication::screens();
    const bool seen = std::any_of(screens.begin(), screens.end(), [&rect](const QScreen* screen) {
        return screen->availableGeometry().intersects(rect);
    });
    // The stored place is taken only when it is at least kMinWidth by kMinHeight and overlaps some
    // screen's available area.
    if (rect.width() >= kMinWidth && rect.height() >= kMinHeight && seen) {
        setGeometry(rect);
    }
}

// Loads the file first and then sets only this section's keys, so the rest of the file is written
// back unchanged.
void ExchangeLogWindow::SaveSettings() {
    if (settingsPath_.empty()) {
        return;
    }
    IniFile ini;
    ini.Load(settingsPath_);  // a missing file starts empty; other sections stay as they are
    if (shown_) {             // a window never shown has no place of its own yet
        // When maximised or full screen, the normal geometry is saved, so what is restored later
        // is the window's normal size.
        const QRect rect = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
        ini.Set(kSection, "Left", std::to_string(rect.x()));
        ini.Set(kSection, "Top", std::to_string(rect.y()));
        ini.Set(kSection, "Width", std::to_string(rect.width()));
        ini.Set(kSection, "Height", std::to_string(rect.height()));
    }
    ini.Set(kSection, "Filter", std::string(LogFilterKey(model_.Filter())));
    // A failed save is reported in the status line only, without a message box.
    if (!ini.Save(settingsPath_)) {
        status_->setText(tr("The window's place and filter were not saved: %1")
                             .arg(QString::fromStdString(ini.error())));
    }
}

// One action is added to both widgets. WindowShortcut makes Ctrl+L work anywhere in the main
// window.
ExchangeLogOpener::ExchangeLogOpener(QWidget& mainWindow, QWidget& console, ReaderSession& session,
                                     std::string settingsPath)
    : main_(mainWindow),
      session_(session),
      settingsPath_(std::move(settingsPath)),
      action_(tr("Exchange Log")) {
    action_.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    action_.setShortcutContext(Qt::WindowShortcut);
    mainWindow.addAction(&action_);
    console.addAction(&action_);  // the console puts it in its context menu
    connect(&action_, &QAction::triggered, this, [this] { Open(); });
}

ExchangeLogOpener::~ExchangeLogOpener() = default;

// On first use, creates the window with no parent, a separate top-level window owned by window_.
// Later calls only show, raise and activate the same window.
void ExchangeLogOpener::Open() {
    if (!window_) {
        window_ = std::make_unique<ExchangeLogWindow>(session_, settingsPath_);
        window_->setWindowIcon(main_.windowIcon());
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}
