/*
 * Builds a page's controls from a dialog template and enables or disables all its buttons
 * together.
 */
#include "Page.h"

#include <QPushButton>

CPage::CPage(int templateId, IReaderHost& host, QWidget* parent)
    : QWidget(parent), host_(host), dialog_(BuildDialog(LoadDialogSpec(templateId), this)) {}

void CPage::SetCommandsEnabled(bool enabled) {
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setEnabled(enabled);
    }
}
