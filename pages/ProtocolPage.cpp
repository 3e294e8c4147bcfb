#include "ProtocolPage.h"

#include <QPushButton>

ProtocolPage::ProtocolPage(const QString& templateName, IReaderHost& host, QWidget* parent)
    : QWidget(parent), host_(host), dialog_(BuildDialog(LoadDialogSpec(templateName), this)) {}

void ProtocolPage::SetCommandsEnabled(bool enabled) {
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setEnabled(enabled);
    }
}
