/*
 * Builds the non-modal script window: a selectable status label, a progress bar with a count
 * beside it, and a Stop button. Stop, Esc and the close box each emit StopRequested, and none of
 * them closes the window.
 */
#include "ScriptPanel.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The bar's range: a share is shown in steps of one thousandth.
constexpr int kProgressSteps = 1000;

}  // namespace

ScriptPanel::ScriptPanel(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Script"));
    setModal(false);
    status_ = new QLabel(this);
    status_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    count_ = new QLabel(this);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, kProgressSteps);
    progress_->setTextVisible(true);
    progress_->setAccessibleName(tr("Script progress"));  // a bar has no caption of its own
    stop_ = new QPushButton(tr("Stop"), this);
    stop_->setDefault(true);
    connect(stop_, &QPushButton::clicked, this, &ScriptPanel::StopRequested);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    auto* row = new QHBoxLayout;
    row->addWidget(progress_, 1);
    row->addWidget(count_);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(stop_);
    layout->addLayout(buttons);
    resize(360, sizeHint().height());
}

void ScriptPanel::ShowRunning(const QString& scriptName) {
    setWindowTitle(tr("Script %1").arg(scriptName));
    status_->setText(tr("Running %1").arg(scriptName));
    progress_->setValue(0);
    // The bar stays hidden until the script first reports progress.
    progress_->setVisible(false);
    count_->clear();
}

void ScriptPanel::ShowStep(const QString& step) {
    status_->setText(step);
}

void ScriptPanel::ShowProgress(double done, double total) {
    progress_->setVisible(true);
    // done 3 of total 8 gives 0.375, so the value is 375. With a total of 0 or less the bar stays
    // at 0 and the count shows done alone.
    const double share = total > 0 ? std::clamp(done / total, 0.0, 1.0) : 0.0;
    progress_->setValue(static_cast<int>(share * kProgressSteps));
    count_->setText(total > 0 ? tr("%1 of %2").arg(done).arg(total) : QString::number(done));
}

// The base reject is not called, so the dialog stays open until the controller hides it when the
// script ends.
void ScriptPanel::reject() {
    emit StopRequested();
}
