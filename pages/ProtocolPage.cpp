#include "ProtocolPage.h"

#include <QPushButton>

ProtocolPage::ProtocolPage(int templateId, IReaderHost& host, QWidget* parent)
    : QWidget(parent), host_(host), dialog_(BuildDialog(LoadDialogSpec(templateId), this)) {}

void ProtocolPage::SetCommandsEnabled(bool enabled) {
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setEnabled(enabled);
    }
}
