// The protocol tab control: keeps the pages (owned by the main window),
// shows the one whose tab is selected over its body, and on every tab change
// prepares the reader for that tab's technology with its setup command.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QTabBar>
#include <QWidget>

class TabControl : public QWidget {
    Q_OBJECT
public:
    explicit TabControl(QWidget* parent = nullptr);

    // Sends a setup command; the main window hands in its SendCommand.
    void SetSender(std::function<void(const std::string&)> send) { send_ = std::move(send); }

    void AddPage(const QString& caption, QWidget* page);
    void SetCurrentPage(int index);
    void ShowPage(QWidget* page);

    int Current() const { return current_; }
    int Count() const { return static_cast<int>(pages_.size()); }
    QWidget* Page(int index) const;
    QTabBar* TabBar() const { return bar_; }

    // The setup command each tab sends when it is chosen.
    static std::string SetupCommand(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void OnSelChange(int index);

    QTabBar* bar_;
    std::vector<QWidget*> pages_;  // not owned
    int current_ = 0;
    std::function<void(const std::string&)> send_;
};
