/*
 * Draws a tab bar with a frame below it and lays the selected tab's page, a sibling widget, over
 * that frame. Pages are added hidden. A user's tab change hides the old page, shows the new one
 * and passes the tab's setup command to the sender from SetSender, if one is set. SetCurrentPage
 * selects with the bar's signals blocked, so it sends no setup command. A resize re-lays the bar
 * and moves a visible current page onto the new body.
 */
#include "TabControl.h"

#include <QPainter>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>

TabControl::TabControl(QWidget* parent) : QWidget(parent), bar_(new QTabBar(this)) {
    // The bar draws no base line because paintEvent draws the whole frame.
    bar_->setDrawBase(false);
    bar_->setExpanding(false);
    bar_->setObjectName("tabBar");
    connect(bar_, &QTabBar::currentChanged, this, &TabControl::OnSelChange);
}

void TabControl::AddPage(const QString& caption, QWidget* page) {
    const QSignalBlocker block(bar_);  // the first tab becomes current: that is no selection change
    bar_->insertTab(bar_->count(), caption);
    bar_->adjustSize();
    page->hide();
    pages_.push_back(page);
}

void TabControl::SetCurrentPage(int index) {
    current_ = index;
    if (index >= 0 && index < Count()) {
        const QSignalBlocker block(bar_);
        bar_->setCurrentIndex(index);
        ShowPage(pages_[static_cast<std::size_t>(index)]);
    }
}

QWidget* TabControl::Page(int index) const {
    return index >= 0 && index < Count() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

void TabControl::ShowPage(QWidget* page) {
    if (QWidget* shown = Page(current_)) {
        shown->hide();
    }
    // The page sits over the tab body, in the main window's coordinates,
    // just above the tab control in the stacking order.
    const int tabHeight = bar_->sizeHint().height();
    const QPoint origin = mapTo(parentWidget(), QPoint(0, 0));
    // Example: a 400x300 tab control at (10,40) in its parent with a 24-pixel bar puts the page at
    // (12,66) with size 395x270.
    page->setGeometry(origin.x() + 2, origin.y() + tabHeight + 2, width() - 5,
                      height() - tabHeight - 6);
    page->raise();
    page->show();
}

void TabControl::OnSelChange(int index) {
    if (index < 0 || index >= Count()) {
        return;
    }
    // ShowPage runs before current_ changes, so Page(current_) inside it is still the old page and
    // gets hidden.
    ShowPage(pages_[static_cast<std::size_t>(index)]);
    current_ = index;
    const std::string setup = SetupCommand(index);
    // Indexes outside 0 to 4 give an empty command, and nothing is sent before a sender is set.
    if (!setup.empty() && send_) {
        send_(setup);
    }
}

std::string TabControl::SetupCommand(int index) {
    switch (index) {
        case 0:
            return "a -setup\r\n";
        case 1:
            return "b -setup\r\n";
        case 2:
            return "v -setup\r\n";
        case 3:
            return "a -setup\r\n";
        case 4:
            return "a -setup\r\n";
        default:
            return {};
    }
}

void TabControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    bar_->move(0, 0);
    bar_->resize(bar_->sizeHint().width(), bar_->sizeHint().height());
    // Only a visible page is moved, so a page that has never been shown stays hidden.
    if (QWidget* shown = Page(current_); shown && shown->isVisible()) {
        ShowPage(shown);
    }
}

void TabControl::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    const int tabHeight = bar_->sizeHint().height();
    // The frame starts one pixel above the bar's bottom so the bar covers its top edge.
    frame.rect = QRect(0, tabHeight - 1, width(), height() - tabHeight + 1);
    frame.tabBarSize = bar_->sizeHint();
    frame.shape = QTabBar::RoundedNorth;
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
}
