#include "ConsoleView.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdlib>

#include <QAccessibleWidget>
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QGlyphRun>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRawFont>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleOptionSlider>
#include <QWindow>

namespace {

ConsoleView::AccessibilitySink& Sink() {
    static ConsoleView::AccessibilitySink sink;
    return sink;
}

// A scroll bar that repaints only when what it draws changes: with tens of
// thousands of lines, most new lines move the slider by less than a pixel,
// and the style draws the scroll bar with the window behind it, four paints
// for one. Between Hold() and Release() changes are only noted, so that a
// new range and a new value that put the slider back where it was cost
// nothing.
class ConsoleScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    void Hold() { held_ = true; }
    void Release() {
        held_ = false;
        if (changed_) {
            changed_ = false;
            if (Looks() != drawn_) {
                update();
            }
        }
    }

protected:
    void sliderChange(SliderChange change) override {
        if (change == SliderOrientationChange) {
            QScrollBar::sliderChange(change);
        } else if (held_) {
            changed_ = true;
        } else if (Looks() != drawn_) {
            QScrollBar::sliderChange(change);  // schedules the repaint
        }
    }

    void paintEvent(QPaintEvent* event) override {
        drawn_ = Looks();
        QScrollBar::paintEvent(event);
    }

private:
    struct Look {
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator!=(const Look& other) const {
            return slider != other.slider || atMinimum != other.atMinimum ||
                   atMaximum != other.atMaximum;
        }
    };

    Look Looks() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                value() == minimum(), value() == maximum()};
    }

    bool held_ = false;
    bool changed_ = false;
    Look drawn_;
};

// The console's viewport. On an X display its rows do not go through the
// window's backing store: Qt's X11 store hands its pixels to the server in
// shared memory and, before it paints over pixels it has handed over, waits
// for the server to have read them. The console repaints the same rows at
// every refresh, so that was a round trip to the server 25 times a second
// while lines stream in. Here the viewport is a native window with a store
// of its own, several frames tall, and each paint goes to the next frame:
// the store waits for the server once a round of frames. Focus, input,
// scrolling and accessibility stay with the widgets as they are; only where
// the pixels go differs.
class ConsoleViewport : public QWidget {
public:
    static constexpr int kMaxFrames = 8;
    static constexpr qint64 kStoreBytes = 8 * 1024 * 1024;  // fewer frames past this

    explicit ConsoleViewport(bool ownStore) : ownStore_(ownStore) {
        if (ownStore_) {
            // Only the viewport needs a window of its own: without these its
            // ancestors, their siblings and the scroll bars would get one too.
            QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
            setAttribute(Qt::WA_DontCreateNativeAncestors);
            setAttribute(Qt::WA_NativeWindow);
            setAttribute(Qt::WA_PaintOnScreen);
        }
    }

    // True when a paint shows only what it draws: what was drawn before is
    // not there to be moved by a scroll.
    bool OwnStore() const { return ownStore_; }

    QPaintEngine* paintEngine() const override {
        return ownStore_ ? nullptr : QWidget::paintEngine();
    }

    // Opens `painter` for a paint of `region` (viewport coordinates), which
    // the caller must cover whole: on the next frame of the viewport's own
    // store, or on the viewport itself when it paints through the window or
    // is drawn elsewhere (grab(), render()).
    bool Begin(QPainter& painter, const QRegion& region) {
        framed_ = false;
        QWindow* window = windowHandle();
        if (!ownStore_ || redirected(nullptr) != nullptr) {
            return painter.begin(this);
        }
        if (window == nullptr || width() <= 0 || height() <= 0) {
            return false;
        }
        if (!store_ || store_->window() != window) {
            store_ = std::make_unique<QBackingStore>(window);
        }
        const qreal ratio = devicePixelRatioF();
        const auto frameBytes = static_cast<qint64>(std::ceil(width() * ratio)) *
                                static_cast<qint64>(std::ceil(height() * ratio)) * 4;
        const int frames =
            static_cast<int>(std::clamp<qint64>(kStoreBytes / frameBytes, 1, kMaxFrames));
        const QSize size(width(), height() * frames);
        if (store_->size() != size) {
            store_->resize(size);
        }
        frame_ = (frame_ + 1) % frames;
        offset_ = QPoint(0, frame_ * height());
        region_ = region;
        store_->beginPaint(region.translated(offset_));
        if (!painter.begin(store_->paintDevice())) {
            store_->endPaint();
            return false;
        }
        framed_ = true;
        painter.translate(offset_);
        return true;
    }

    // Ends the paint that Begin() opened and shows what it drew.
    void End(QPainter& painter) {
        if (painter.isActive()) {
            painter.end();
        }
        if (framed_) {
            framed_ = false;
            store_->endPaint();
            store_->flush(region_, windowHandle(), offset_);
        }
    }

private:
    const bool ownStore_;
    std::unique_ptr<QBackingStore> store_;
    int frame_ = 0;
    bool framed_ = false;  // between Begin() and End() on the own store
    QPoint offset_;        // of the frame being painted, in the store
    QRegion region_;
};

}  // namespace

// ---- accessibility ----

// One console line as an item of the console's list. It names its line by
// serial, so it stays with that line while others come and go.
class ConsoleLineAccessible : public QAccessibleInterface {
public:
    ConsoleLineAccessible(ConsoleView* view, std::uint64_t serial) : view_(view), serial_(serial) {}

    bool isValid() const override { return Row() >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        const int row = Row();
        if (row < 0 || t != QAccessible::Name) {
            return {};
        }
        return ConsoleView::Display(view_->lines_[static_cast<std::size_t>(row)].text);
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        const int row = Row();
        if (row < 0) {
            return {};
        }
        const QRect local = view_->RowRect(row);
        return QRect(view_->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        const int row = Row();
        if (row < 0) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.selected = view_->Highlighted(row);
        state.focused = view_->hasFocus() && row == view_->selection_;
        const int first = view_->FirstVisibleRow();
        state.offscreen = row < first || row >= first + view_->VisibleRows() || !view_->isVisible();
        return state;
    }

    int Row() const { return view_ ? view_->RowOfSerial(serial_) : -1; }

private:
    QPointer<ConsoleView> view_;
    std::uint64_t serial_;
};

// The console as a list whose items are its lines.
class ConsoleAccessible : public QAccessibleWidget {
public:
    explicit ConsoleAccessible(ConsoleView* view) : QAccessibleWidget(view, QAccessible::List) {}

    int childCount() const override { return View()->Count(); }
    QAccessibleInterface* child(int index) const override {
        return index >= 0 && index < View()->Count() ? View()->LineInterface(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr || child->role() != QAccessible::ListItem ||
            child->parent() == nullptr || child->parent()->object() != View()) {
            return -1;
        }
        return static_cast<const ConsoleLineAccessible*>(child)->Row();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = View()->viewport()->mapFromGlobal(QPoint(x, y));
        if (!View()->viewport()->rect().contains(local)) {
            return nullptr;
        }
        const int row = View()->RowAt(local.y());
        return row >= 0 ? View()->LineInterface(row) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const int row = View()->selection_;
        return View()->hasFocus() && row >= 0 ? View()->LineInterface(row) : nullptr;
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.extSelectable = true;
        return state;
    }

private:
    ConsoleView* View() const { return static_cast<ConsoleView*>(widget()); }
};

namespace {

QAccessibleInterface* ConsoleAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("ConsoleView") && object != nullptr && object->isWidgetType()) {
        return new ConsoleAccessible(static_cast<ConsoleView*>(object));
    }
    return nullptr;
}

}  // namespace

void ConsoleView::SetAccessibilitySink(AccessibilitySink sink) {
    Sink() = std::move(sink);
}

bool ConsoleView::AccessibilityWanted() {
    return Sink() ? true : QAccessible::isActive();
}

void ConsoleView::Send(QAccessibleEvent& event) {
    if (Sink()) {
        Sink()(event);
    } else {
        QAccessible::updateAccessibility(&event);
    }
}

int ConsoleView::RowOfSerial(std::uint64_t serial) const {
    const auto it = std::lower_bound(
        lines_.begin(), lines_.end(), serial,
        [](const Entry& entry, std::uint64_t wanted) { return entry.serial < wanted; });
    return it != lines_.end() && it->serial == serial ? static_cast<int>(it - lines_.begin()) : -1;
}

QRect ConsoleView::RowRect(int row) const {
    const int height = RowHeight();
    return QRect(0, (row - FirstVisibleRow()) * height, viewport()->width(), height);
}

QAccessibleInterface* ConsoleView::LineInterface(int row) {
    const std::uint64_t serial = lines_[static_cast<std::size_t>(row)].serial;
    const auto found = lineInterfaces_.find(serial);
    if (found != lineInterfaces_.end()) {
        return QAccessible::accessibleInterface(found->second);
    }
    auto* line = new ConsoleLineAccessible(this, serial);
    lineInterfaces_.emplace(serial, QAccessible::registerAccessibleInterface(line));
    return line;
}

void ConsoleView::ForgetLines(int first, int count) {
    if (lineInterfaces_.empty() || count <= 0) {
        return;
    }
    const auto begin = lineInterfaces_.lower_bound(lines_[static_cast<std::size_t>(first)].serial);
    const auto end =
        lineInterfaces_.upper_bound(lines_[static_cast<std::size_t>(first + count - 1)].serial);
    const bool wanted = AccessibilityWanted();
    for (auto it = begin; it != end; ++it) {
        if (wanted) {
            QAccessibleEvent gone(QAccessible::accessibleInterface(it->second),
                                  QAccessible::ObjectDestroyed);
            Send(gone);
        }
        QAccessible::deleteAccessibleInterface(it->second);
    }
    lineInterfaces_.erase(begin, end);
}

void ConsoleView::NotifyAccessibility() {
    const std::uint64_t selected =
        selection_ >= 0 ? lines_[static_cast<std::size_t>(selection_)].serial : 0;
    if (!AccessibilityWanted()) {
        announced_ = nextSerial_;
        announcedSelection_ = selected;
        return;
    }
    // The lines added since the last refresh, at most a screenful: nobody
    // listens to a flood line by line, and every line stays reachable.
    int row = Count();
    while (row > 0 && lines_[static_cast<std::size_t>(row - 1)].serial >= announced_ &&
           Count() - row < VisibleRows() + 1) {
        --row;
    }
    for (; row < Count(); ++row) {
        QAccessibleEvent added(LineInterface(row), QAccessible::ObjectCreated);
        Send(added);
    }
    announced_ = nextSerial_;
    if (selected == announcedSelection_) {
        return;
    }
    const int before = RowOfSerial(announcedSelection_);
    if (before >= 0) {
        QAccessibleEvent left(LineInterface(before), QAccessible::Selection);
        Send(left);
    }
    announcedSelection_ = selected;
    if (selection_ >= 0) {
        QAccessibleEvent now(LineInterface(selection_), QAccessible::Selection);
        Send(now);
        if (hasFocus()) {
            QAccessibleEvent focus(LineInterface(selection_), QAccessible::Focus);
            Send(focus);
        }
    }
}

// ---- the console ----

namespace {

// The character a received byte shows as.
QChar CharOf(unsigned char byte) {
    if (byte < 0x20) {
        return QChar(0x2400 + byte);  // its control picture
    }
    if (byte == 0x7F) {
        return QChar(0x2421);
    }
    return QChar(byte);  // Latin-1
}

constexpr unsigned char kSoftHyphen = 0xAD;

// Where a line's shown characters start: the line feed that begins each
// line of a CR LF stream is not drawn.
std::size_t ShownFrom(const std::string& line) {
    return !line.empty() && line[0] == '\n' ? 1 : 0;
}

}  // namespace

QString ConsoleView::Display(const std::string& line) {
    QString text;
    text.reserve(static_cast<qsizetype>(line.size()));
    for (std::size_t i = ShownFrom(line); i < line.size(); ++i) {
        text.append(CharOf(static_cast<unsigned char>(line[i])));
    }
    return text;
}

// The glyph of each byte value in the font the rows are drawn in, so rows
// are drawn glyph by glyph without the text layout: shaping each row cost
// more than drawing it. Bytes the font has no glyph for (control pictures,
// in many fonts) send their row through the text layout, which finds them
// in another font, and so does the soft hyphen, which the layout hides.
// Kerning is off on both ways, so they draw alike.
struct ConsoleView::GlyphTable {
    QFont font;
    int dpi = 0;
    QRawFont raw;
    std::array<quint32, 256> glyph{};
    std::array<qreal, 256> advance{};
    std::bitset<256> missing;
    QList<quint32> runGlyphs;  // reused by every row
    QList<QPointF> runPositions;

    GlyphTable(const QFont& f, int deviceDpi)
        : font(f), dpi(deviceDpi), raw(QRawFont::fromFont(f)) {
        for (int byte = 0; byte < 256; ++byte) {
            const QChar c = CharOf(static_cast<unsigned char>(byte));
            quint32 index = 0;
            int count = 1;
            QPointF step;
            const auto at = static_cast<std::size_t>(byte);
            if (byte == kSoftHyphen || !raw.isValid() ||
                !raw.glyphIndexesForChars(&c, 1, &index, &count) || count != 1 || index == 0 ||
                !raw.advancesForGlyphIndexes(&index, &step, 1)) {
                missing.set(at);
                continue;
            }
            glyph[at] = index;
            advance[at] = step.x();
        }
    }
};

ConsoleView::ConsoleView(QWidget* parent) : QAbstractScrollArea(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(ConsoleAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setViewport(new ConsoleViewport(QGuiApplication::platformName() == QLatin1String("xcb")));
    setVerticalScrollBar(new ConsoleScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    // Every row paints its own background: nothing behind it is drawn first.
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    refresh_.setSingleShot(true);
    refresh_.setTimerType(Qt::PreciseTimer);
    connect(&refresh_, &QTimer::timeout, this, [this] { Refresh(Paint::Now); });
    sinceRefresh_.start();
}

ConsoleView::~ConsoleView() {
    for (const auto& [serial, id] : lineInterfaces_) {
        QAccessible::deleteAccessibleInterface(id);
    }
}

std::string ConsoleView::Line(int index) const {
    if (index < 0 || index >= Count()) {
        return {};
    }
    return lines_[static_cast<std::size_t>(index)].text;
}

void ConsoleView::AddLine(const std::string& line) {
    lines_.push_back({line, nextSerial_++});
    emit LineAdded(Count() - 1);
    ScheduleRefresh();
}

void ConsoleView::DeleteLine(int index) {
    if (index < 0 || index >= Count()) {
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
    ForgetLines(index, 1);
    lines_.erase(lines_.begin() + index);
    ScheduleRefresh();
}

void ConsoleView::RemoveFront(int count) {
    count = std::clamp(count, 0, Count());
    if (count == 0) {
        return;
    }
    auto shift = [count](int& row) {
        if (row >= 0) {
            row = row < count ? -1 : row - count;
        }
    };
    shift(selection_);
    shift(anchor_);
    ForgetLines(0, count);
    lines_.erase(lines_.begin(), lines_.begin() + count);
    ScheduleRefresh();
}

void ConsoleView::Reset() {
    selection_ = -1;
    anchor_ = -1;
    ForgetLines(0, Count());
    lines_.clear();
    ScheduleRefresh();
}

void ConsoleView::SetSelection(int index) {
    selection_ = (index >= 0 && index < Count()) ? index : -1;
    anchor_ = -1;
    follow_ = true;
    ScheduleRefresh();
}

void ConsoleView::ScheduleRefresh() {
    // The changes after the first ride along with it, so a flood costs a
    // few dozen refreshes a second. A hidden console catches up when shown.
    if (refresh_.isActive() || !isVisible()) {
        return;
    }
    const qint64 since = sinceRefresh_.elapsed();
    refresh_.start(since >= kRefreshMs ? 0 : static_cast<int>(kRefreshMs - since));
}

int ConsoleView::RowHeight() const {
    return std::max(1, fontMetrics().height());
}

int ConsoleView::FirstVisibleRow() const {
    return verticalScrollBar()->value();
}

int ConsoleView::VisibleRows() const {
    return std::max(1, viewport()->height() / RowHeight());
}

void ConsoleView::Refresh(Paint paint) {
    refresh_.stop();
    sinceRefresh_.restart();
    if (!isVisible()) {
        return;
    }
    auto* bar = static_cast<ConsoleScrollBar*>(verticalScrollBar());
    const int rows = VisibleRows();
    refreshing_ = true;
    bar->Hold();
    const int last = std::max(0, Count() - rows);
    if (bar->value() <= last) {
        // The bar is always shown, so the scroll area's queued handler of
        // rangeChanged (which lays its children out again) has nothing to
        // do; unblocked, it would cost a posted event per refresh.
        const QSignalBlocker quiet(bar);
        bar->setRange(0, last);
    } else {
        bar->setRange(0, last);  // clamps the value: the rows move with it
    }
    bar->setPageStep(rows);
    if (follow_ && selection_ >= 0) {
        follow_ = false;
        if (selection_ < bar->value()) {
            bar->setValue(selection_);
        } else if (selection_ >= bar->value() + rows) {
            bar->setValue(selection_ - rows + 1);
        }
    }
    bar->Release();
    refreshing_ = false;
    const QRegion dirty = UpdateRows();
    if (!dirty.isEmpty()) {
        if (paint == Paint::Now) {
            viewport()->repaint(dirty);
        } else {
            viewport()->update(dirty);
        }
    }
    NotifyAccessibility();
}

void ConsoleView::RepaintAll() {
    repaintAll_ = true;
    Refresh();
}

std::string ConsoleView::VisiblePart(const std::string& line) const {
    // Every shown character is at least a pixel wide but the soft hyphen,
    // which the text layout hides: a row never shows more of its line than
    // as many other characters as the viewport has pixels.
    const auto room = static_cast<std::size_t>(viewport()->width()) + 2;
    std::size_t end = 0;
    for (std::size_t counted = 0; end < line.size() && counted < room; ++end) {
        counted += static_cast<unsigned char>(line[end]) == kSoftHyphen ? 0U : 1U;
    }
    return line.substr(0, end);
}

// Compares what each row shows with what it should show and repaints only
// the rows that differ: a spinner glyph replaced by the same glyph, or a
// selection that stays on the same row, costs no paint at all.
QRegion ConsoleView::UpdateRows() {
    QRegion dirty;
    const int height = RowHeight();
    const auto places = static_cast<std::size_t>((viewport()->height() + height - 1) / height);
    if (shown_.size() != places) {
        shown_.resize(places);
        repaintAll_ = true;
    }
    const int first = FirstVisibleRow();
    for (std::size_t slot = 0; slot < places; ++slot) {
        const int row = first + static_cast<int>(slot);
        Shown& was = shown_[slot];
        const bool present = row < Count();
        if (!present) {
            if (was.present || was.stale || repaintAll_) {
                was = Shown{};
                was.stale = false;
                dirty += QRect(0, static_cast<int>(slot) * height, viewport()->width(), height);
            }
            continue;
        }
        const Entry& entry = lines_[static_cast<std::size_t>(row)];
        const bool highlighted = Highlighted(row);
        const bool sameLook =
            !repaintAll_ && !was.stale && was.present && was.highlighted == highlighted;
        if (sameLook && was.serial == entry.serial) {
            continue;
        }
        std::string bytes = VisiblePart(entry.text);
        was.serial = entry.serial;
        if (sameLook && bytes == was.bytes) {
            continue;  // another line, the same pixels
        }
        was.stale = false;
        was.present = true;
        was.highlighted = highlighted;
        was.bytes = std::move(bytes);
        dirty += QRect(0, static_cast<int>(slot) * height, viewport()->width(), height);
    }
    repaintAll_ = false;
    return dirty;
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

void ConsoleView::paintEvent(QPaintEvent* event) {
    auto* port = static_cast<ConsoleViewport*>(viewport());
    QPainter painter;
    if (!port->Begin(painter, event->region())) {
        port->End(painter);
        return;
    }
    QFont font = viewport()->font();  // the painter's on the viewport, not on a store's image
    font.setKerning(false);
    painter.setFont(font);
    const int dpi = viewport()->logicalDpiY();
    if (!glyphs_ || glyphs_->font != font || glyphs_->dpi != dpi) {
        glyphs_ = std::make_unique<GlyphTable>(font, dpi);
    }
    const QRect area = event->rect();
    const int height = RowHeight();
    const int width = viewport()->width();
    const QPalette& pal = palette();
    const QBrush& base = pal.brush(QPalette::Base);
    const QBrush& highlight =
        pal.brush(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
    const int ascent = fontMetrics().ascent();
    const int firstSlot = std::max(0, area.top() / height);
    const int endSlot = area.bottom() / height + 1;
    const QRegion& region = event->region();
    for (int slot = firstSlot; slot < endSlot; ++slot) {
        const QRect rect(0, slot * height, width, height);
        if (!region.intersects(rect)) {
            continue;  // a row between two that changed
        }
        const auto index = static_cast<std::size_t>(slot);
        if (index >= shown_.size() || !shown_[index].present) {
            painter.fillRect(rect, base);
            continue;
        }
        const Shown& row = shown_[index];
        painter.fillRect(rect, row.highlighted ? highlight : base);
        painter.setPen(pal.color(row.highlighted ? QPalette::HighlightedText : QPalette::Text));
        DrawRow(painter, row, rect.top() + ascent);
    }
    port->End(painter);
}

void ConsoleView::DrawRow(QPainter& painter, const Shown& row, int baseline) {
    const QPoint origin(3, baseline);
    GlyphTable& table = *glyphs_;
    const std::string& bytes = row.bytes;
    const std::size_t from = ShownFrom(bytes);
    for (std::size_t i = from; i < bytes.size(); ++i) {
        if (table.missing.test(static_cast<unsigned char>(bytes[i]))) {
            painter.drawText(origin, Display(bytes));
            return;
        }
    }
    table.runGlyphs.clear();
    table.runPositions.clear();
    const qreal room = viewport()->width();
    qreal x = 0;
    for (std::size_t i = from; i < bytes.size() && x < room; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        table.runGlyphs.append(table.glyph[byte]);
        table.runPositions.append(QPointF(x, 0));
        x += table.advance[byte];
    }
    if (table.runGlyphs.isEmpty()) {
        return;
    }
    QGlyphRun run;
    run.setRawFont(table.raw);
    run.setGlyphIndexes(table.runGlyphs);
    run.setPositions(table.runPositions);
    painter.drawGlyphRun(origin, run);
}

// The rows move with the scroll bar: what is drawn moves along, and only
// the rows that come into view, or that differ, are painted.
void ConsoleView::scrollContentsBy(int, int dy) {
    const auto places = static_cast<int>(shown_.size());
    if (static_cast<ConsoleViewport*>(viewport())->OwnStore()) {
        // The frames of its own store hold no earlier picture to move: the
        // rows are compared and painted anew.
    } else if (dy != 0 && std::abs(dy) < places && !repaintAll_) {
        std::vector<Shown> moved(shown_.size());
        for (int slot = 0; slot < places; ++slot) {
            const int from = slot - dy;
            if (from >= 0 && from < places) {
                moved[static_cast<std::size_t>(slot)] =
                    std::move(shown_[static_cast<std::size_t>(from)]);
            }
        }
        shown_ = std::move(moved);
        viewport()->scroll(0, dy * RowHeight());
    } else if (dy != 0) {
        repaintAll_ = true;
    }
    if (!refreshing_) {
        Refresh();  // the user scrolled
    }
}

void ConsoleView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    RepaintAll();
}

void ConsoleView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    RepaintAll();
}

void ConsoleView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
        case QEvent::EnabledChange:
            RepaintAll();
            break;
        default:
            break;
    }
}

void ConsoleView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    RepaintAll();  // the selection's colour follows the focus
    if (selection_ >= 0 && AccessibilityWanted()) {
        QAccessibleEvent focus(LineInterface(selection_), QAccessible::Focus);
        Send(focus);
    }
}

void ConsoleView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    RepaintAll();
}

int ConsoleView::RowAt(int y) const {
    const int row = FirstVisibleRow() + y / RowHeight();
    return row < Count() ? row : -1;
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
        Refresh();
        event->accept();
        return;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void ConsoleView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && RowAt(event->position().toPoint().y()) >= 0) {
        event->accept();  // the press picked the line
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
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
    const int count = Count();
    int row = selection_;
    switch (event->key()) {
        case Qt::Key_Up:
            row = std::max(0, row - 1);
            break;
        case Qt::Key_Down:
            row = std::min(count - 1, row + 1);
            break;
        case Qt::Key_PageUp:
            row = std::max(0, row - VisibleRows());
            break;
        case Qt::Key_PageDown:
            row = std::min(count - 1, row + VisibleRows());
            break;
        case Qt::Key_Home:
            row = 0;
            break;
        case Qt::Key_End:
            row = count - 1;
            break;
        default:
            QAbstractScrollArea::keyPressEvent(event);
            return;
    }
    if (count > 0) {
        SetSelection(row);
        Refresh();
    }
}

void ConsoleView::SelectAll() {
    if (Count() > 0) {
        anchor_ = 0;
        selection_ = Count() - 1;
        Refresh();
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
        lines << Display(lines_[static_cast<std::size_t>(row)].text);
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
    const QString path = QFileDialog::getSaveFileName(this, tr("Save Transcript"), "transcript.txt",
                                                      tr("Text files (*.txt);;All files (*)"));
    if (path.isEmpty()) {
        return;
    }
    QString error;
    if (!WriteTranscript(path, error)) {
        QMessageBox::warning(this, tr("Save Transcript"),
                             tr("Could not write %1: %2").arg(path, error));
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
