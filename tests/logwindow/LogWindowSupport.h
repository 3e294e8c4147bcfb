// Reaching the exchange log window of a main window the way the user does,
// and reading its rows.
#pragma once

#include <string>
#include <vector>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "ExchangeLogWindow.h"
#include "MainWindow.h"
#include <gtest/gtest.h>

namespace logwindow {

// The exchange log window open at the moment, if any.
inline ExchangeLogWindow* OpenLogWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<ExchangeLogWindow*>(widget);
            window && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

// Opens the console's context menu and picks the entry `caption`; returns
// the captions the menu showed.
inline std::vector<std::string> PickFromConsoleMenu(MainWindow& dlg, const QString& caption) {
    std::vector<std::string> captions;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            ADD_FAILURE() << "no context menu";
            return;
        }
        QAction* pick = nullptr;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                captions.push_back(action->text().toStdString());
            }
            if (action->text() == caption) {
                pick = action;
            }
        }
        if (pick != nullptr) {
            menu->setActiveAction(pick);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    });
    // A right click reaches the console through its viewport.
    QWidget* viewport = dlg.Console().viewport();
    const QPoint at = viewport->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    return captions;
}

// The text of every cell of a row of the table.
inline std::vector<std::string> RowCells(const ExchangeLogModel& model, int row) {
    std::vector<std::string> cells;
    for (int column = 0; column < ExchangeLogModel::ColumnCount; ++column) {
        cells.push_back(model.CellText(row, column).toStdString());
    }
    return cells;
}

// The first row (from `from`) whose text cell is `text`, or -1.
inline int RowWithText(const ExchangeLogModel& model, const std::string& text, int from = 0) {
    for (int row = from; row < model.rowCount(); ++row) {
        if (model.CellText(row, ExchangeLogModel::Text).toStdString() == text) {
            return row;
        }
    }
    return -1;
}

}  // namespace logwindow
