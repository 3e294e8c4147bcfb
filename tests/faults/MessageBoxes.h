// The message boxes the application shows at the moment.
#pragma once

#include <vector>

#include <QApplication>
#include <QMessageBox>

namespace faults {

inline std::vector<QMessageBox*> VisibleMessageBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

}  // namespace faults
