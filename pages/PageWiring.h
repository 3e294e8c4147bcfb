// Connecting a page's controls to its handlers. Templates are compiled in,
// so a control missing from one is a build fault and stops the program at
// once rather than leaving a button that does nothing.
#pragma once

#include <QLineEdit>
#include <QPushButton>

#include "ProtocolPage.h"

template <class T>
T& RequireControl(const ProtocolPage& page, int id) {
    T* control = page.Get<T>(id);
    if (control == nullptr) {
        qFatal("control %d is missing from the page's template or has the wrong kind", id);
    }
    return *control;
}

template <class Page>
void OnClicked(Page& page, int buttonId, void (Page::*handler)()) {
    QObject::connect(&RequireControl<QPushButton>(page, buttonId), &QPushButton::clicked, &page,
                     handler);
}

// Enter in an edit that belongs to one command presses that command's button
// (which does nothing while the button is disabled during a wait).
inline void ClickOnEnter(const ProtocolPage& page, int editId, int buttonId) {
    QObject::connect(&RequireControl<QLineEdit>(page, editId), &QLineEdit::returnPressed,
                     &RequireControl<QPushButton>(page, buttonId), &QPushButton::click);
}
