// The real main window on the simulated board: what the user sees, and what
// the board received, byte for byte.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "MainWindow.h"
#include "SimulatedReader.h"
#include <gtest/gtest.h>

class WindowFixture : public ::testing::Test {
protected:
    // Override to change the board before the window opens.
    virtual sim::Options BoardOptions() const { return {}; }

    void SetUp() override {
        board_ = std::make_unique<sim::SimulatedReader>(BoardOptions());
        ASSERT_TRUE(board_->Start()) << board_->error();
        OpenWindow({board_->SlavePath()});
        ASSERT_TRUE(board_->WaitForTranscript(1, std::chrono::seconds(5)));
        ASSERT_TRUE(WaitFor([this] { return LastLineHas("OK"); })) << Dump();
        board_->ClearTranscript();
    }

    void TearDown() override {
        dlg_.reset();
        board_.reset();
    }

    void OpenWindow(std::vector<std::string> ports,
                    std::function<std::vector<PortInfo>()> discover = {}) {
        PortSetupOptions options;
        options.fixedPorts = std::move(ports);
        options.rememberPosition = false;
        options.discover = std::move(discover);
        dlg_ = std::make_unique<MainWindow>(std::move(options));
        dlg_->OnInitDialog();
        dlg_->show();
    }

    // Runs the event loop until `condition` holds or `ms` pass.
    static bool WaitFor(const std::function<bool()>& condition, int ms = 3000) {
        return QTest::qWaitFor(condition, ms);
    }

    // Waits for the board to have received `count` lines, then returns them.
    std::vector<std::string> Received(std::size_t count, int ms = 3000) {
        WaitFor([&] { return board_->Transcript().size() >= count; }, ms);
        return board_->Transcript();
    }

    bool LastLineHas(const std::string& text) const {
        const int n = dlg_->ConsoleLineCount();
        return n > 0 && dlg_->ConsoleLine(n - 1).find(text) != std::string::npos;
    }
    bool ConsoleHas(const std::string& text) const {
        for (int i = 0; i < dlg_->ConsoleLineCount(); ++i) {
            if (dlg_->ConsoleLine(i).find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string Dump() const {
        std::string out;
        for (int i = 0; i < dlg_->ConsoleLineCount(); ++i) {
            out += "[" + dlg_->ConsoleLine(i) + "]";
        }
        return out;
    }

    std::unique_ptr<sim::SimulatedReader> board_;
    std::unique_ptr<MainWindow> dlg_;
};
