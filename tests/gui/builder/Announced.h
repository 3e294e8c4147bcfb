// What assistive technology reads as a widget's name.
#pragma once

#include <QAccessible>
#include <QString>
#include <QWidget>

inline QString Announced(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible == nullptr ? QString() : accessible->text(QAccessible::Name);
}
