/*
 * Builds a page's widgets from its named template and keeps the list of exchanges between the
 * page's fields and its controls. Each Bind call looks its control up once, stops the program when
 * it is absent, and appends a closure that holds references to both the control and the field.
 * UpdateData runs every closure in binding order, all in one direction. The closures keep only
 * references, so the bound fields must live as long as the page. SetCommandsEnabled acts on all
 * push buttons beneath the page, whether the template made them or not.
 */
#include "ProtocolPage.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "PageWiring.h"

ProtocolPage::ProtocolPage(const QString& templateName, IReaderHost& host, QWidget* parent)
    : QWidget(parent), host_(host), dialog_(BuildDialog(LoadDialogSpec(templateName), this)) {}

void ProtocolPage::SetCommandsEnabled(bool enabled) {
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setEnabled(enabled);
    }
}

void ProtocolPage::UpdateData(bool fromControls) {
    for (const auto& exchange : bindings_) {
        exchange(fromControls);
    }
}

void ProtocolPage::BindText(int editId, QString& field) {
    auto& edit = RequireControl<QLineEdit>(*this, editId);
    bindings_.emplace_back([&edit, &field](bool fromControls) {
        if (fromControls) {
            field = edit.text();
        } else {
            edit.setText(field);
        }
    });
}

void ProtocolPage::BindCheck(int checkId, int& field) {
    auto& check = RequireControl<QCheckBox>(*this, checkId);
    bindings_.emplace_back([&check, &field](bool fromControls) {
        if (fromControls) {
            field = check.isChecked() ? 1 : 0;
        } else {
            check.setChecked(field != 0);
        }
    });
}

void ProtocolPage::BindIndex(int comboId, int& field) {
    auto& combo = RequireControl<QComboBox>(*this, comboId);
    bindings_.emplace_back([&combo, &field](bool fromControls) {
        if (fromControls) {
            field = combo.currentIndex();
        } else {
            combo.setCurrentIndex(field);
        }
    });
}

void ProtocolPage::BindRadioGroup(int radioId, int& field) {
    QButtonGroup* group = dialog_.RadioGroup(radioId);
    if (group == nullptr) {
        qFatal("radio button %d belongs to no group in the page's template", radioId);
    }
    bindings_.emplace_back([group, &field](bool fromControls) {
        if (fromControls) {
            field = group->checkedId();  // position in the group, -1 when none
        } else if (QAbstractButton* chosen = group->button(field)) {
            chosen->setChecked(true);
        } else if (QAbstractButton* checked = group->checkedButton()) {
            // Clearing the last checked button needs the exclusivity off for a moment.
            group->setExclusive(false);
            checked->setChecked(false);
            group->setExclusive(true);
        }
    });
}
