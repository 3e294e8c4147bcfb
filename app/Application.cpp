/*
 * Runs the program: it parses the command line, answers errors, help and version before any Qt
 * object exists, and otherwise builds the GUI. With the simulator option it starts a simulated
 * reader and offers only its slave path as a port; given ports are likewise fixed, and either
 * disables remembering the position. Unless screenshots are wanted, the window's session watches
 * device changes. It then either saves one image per tab or runs the event loop until the window
 * closes.
 */
#include "Application.h"

#include <cstdio>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>

#include "DeviceMonitor.h"
#include "MainWindow.h"
#include "Options.h"
#include "SimulatedReader.h"

namespace {

// Runs the event loop for `ms` milliseconds, so replies reach the console.
void Settle(int ms) {
    QEventLoop loop;
    // The timer quits the local loop, so queued events and console refreshes run in the meantime.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Renders the window on every tab into `dir` (for the README).
int RenderScreenshots(MainWindow& dlg, const QString& dir) {
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cvelmar: cannot create %s\n", qPrintable(dir));
        return 1;
    }
    dlg.show();
    for (int i = 0; i < dlg.Tab().Count(); ++i) {
        dlg.Tab().TabBar()->setCurrentIndex(i);
        // It waits for the tab's pending work, then for two console refresh periods, so the grab
        // shows painted rows.
        dlg.AwaitCompletion(2000);
        Settle(2 * ConsoleView::kRefreshMs);
        // For example, dir "shots" with second tab "Raw_Data" gives "shots/2-raw-data.png".
        const QString name = QString("%1/%2-%3.png")
                                 .arg(dir)
                                 .arg(i + 1)
                                 .arg(dlg.Tab().TabBar()->tabText(i).toLower().replace('_', '-'));
        if (!dlg.grab().save(name)) {
            std::fprintf(stderr, "cvelmar: cannot write %s\n", qPrintable(name));
            return 1;
        }
        std::printf("%s\n", qPrintable(name));
    }
    return 0;
}

}  // namespace

int Application::Run(int argc, char** argv) {
    // argv[0] is skipped; with argc 1 the list is empty.
    std::vector<std::string> args(argv + 1, argv + argc);
    const ParsedOptions parsed = ParseOptions(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "cvelmar: %s\n\n%s", parsed.error.c_str(), UsageText().c_str());
        // Usage errors exit with 2, runtime failures with 1.
        return 2;
    }
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("cvelmar %s\n", ORV_VERSION);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("cvelmar");
    QApplication::setApplicationVersion(ORV_VERSION);

    PortSetupOptions ports;
    // It is declared before the window, so it is destroyed after the window that uses its port.
    std::unique_ptr<sim::SimulatedReader> simulator;
    if (options.simulator) {
        sim::Options simOptions;
        simOptions.scenarioPath = options.scenario;
        simOptions.pace115200 = true;  // the demo looks like the real link
        simOptions.replayPath = options.replay;
        simOptions.replayFullSpeed = options.fullSpeed;
        simOptions.replayNotice = [](const std::string& notice) {
            std::fprintf(stderr, "cvelmar: %s\n", notice.c_str());
        };
        simulator = std::make_unique<sim::SimulatedReader>(simOptions);
        if (!simulator->Start()) {
            std::fprintf(stderr, "cvelmar: the simulated reader did not start: %s\n",
                         simulator->error().c_str());
            return 1;
        }
        ports.fixedPorts = {simulator->SlavePath()};
        ports.rememberPosition = false;
    } else if (!options.ports.empty()) {
        ports.fixedPorts = options.ports;
        ports.rememberPosition = false;
    }

    // The list follows the serial devices; a given path is followed by its
    // folder's events (a re-pointed symlink, a pseudo-terminal).
    const bool followPaths = !ports.fixedPorts.empty();
    // This copy is taken because ports is moved into the window on the next line.
    const std::vector<std::string> watched = ports.fixedPorts;
    MainWindow dlg(std::move(ports));
    // Screenshot mode watches no devices.
    if (options.screenshotDir.empty()) {
        dlg.Session().WatchDevices(followPaths ? MakePathWatcher(watched) : MakeUdevMonitor(),
                                   options.reconnect);
    }
    dlg.OnInitDialog();
    if (!options.screenshotDir.empty()) {
        return RenderScreenshots(dlg, QString::fromStdString(options.screenshotDir));
    }
    // The program ends with the main window, even while an error box is open.
    QObject::connect(&dlg, &QDialog::finished, &app, &QApplication::quit);
    dlg.show();
    return QApplication::exec();
}
