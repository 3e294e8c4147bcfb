// The small window that shows a running script: what it does, its progress
// and the Stop button. Not modal: the main window stays readable.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

class ScriptPanel : public QDialog {
    Q_OBJECT
public:
    explicit ScriptPanel(QWidget* parent = nullptr);

    void ShowRunning(const QString& scriptName);
    void ShowStep(const QString& step);
    void ShowProgress(double done, double total);

    QPushButton& StopButton() { return *stop_; }
    QProgressBar& Progress() { return *progress_; }
    QLabel& Status() { return *status_; }

signals:
    void StopRequested();

protected:
    void reject() override;  // Esc and the close box stop the script

private:
    QLabel* status_ = nullptr;
    QLabel* count_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* stop_ = nullptr;
};
