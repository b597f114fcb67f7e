// How the application feels: the time from starting kavo to its window on the screen, and
// the longest stall of the main thread while a zip of many small files extracts through
// the real engine. Run on a display (kavo-window-bench --help).

#include "AppSettings.h"
#include "AppWindows.h"
#include "BenchCorpus.h"
#include "FileChooser.h"
#include "KavoApplication.h"
#include "MainViewModel.h"
#include "MainWindowView.h"
#include "TaskQueueView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Two measurements share one command line. The startup mode treats kavo as a separate process: it
// spawns the program again and again, reads its standard error for the text that announces the
// window, and looks in /proc for an engine under it. The stall mode builds the application inside
// this process instead, so that its timer runs on the same main thread as the windows and the
// model. There the order matters: tree, archive and configuration folder come first, then the
// application, then the probes, then the event loop. Each mode prints one result and returns the
// exit code.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// mode is "startup" or "stall" once main has checked it. Startup reads only repetitions; stall
// reads only files and work.
struct Options {
    std::string mode;
    int repetitions = 10;
    int files = 100000;
    fs::path work = "/tmp/kavo-bench";
};

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: kavo-window-bench startup [--reps N]\n"
                 "       kavo-window-bench stall [--files N] [--work DIR]\n"
                 "startup: kavo (beside this program) is started N times; each time, the milliseconds until\n"
                 "         its main window is first exposed, and whether an engine was running by then.\n"
                 "stall:   a zip of N small files (made once under DIR) extracts through the real engine\n"
                 "         while a 1 ms timer measures how late the main thread's event loop runs it.\n"
                 "Needs a display (DISPLAY) and a session bus of its own.\n");
}

// Takes a copy, so the caller's order is kept. The values must not be empty. With an even count it
// gives the upper of the two middle values: for 10 runs, index 5, the sixth smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Children of `pid` whose command is kavo-engine.
bool hasEngineChild(pid_t pid) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Entries that are not processes, and processes that end during the scan, yield no line
        // here and are skipped.
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The command stands in parentheses and may itself hold spaces or parentheses, so its end
        // is the last ')' in the line. The fields after it, state and then parent pid, can be
        // split by spaces.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string command = line.substr(open + 1, close - open - 1);
        int parent = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid &&
            command.rfind("kavo-engine", 0) == 0)
            return true;
    }
    return false;
}

// Each run has its own pipe and process, and is stopped and reaped before the next one starts. A
// run that ends without the window text fails the whole measurement, so the figures cover complete
// runs only.
int startup(const Options& options) {
    const fs::path kavo = fs::canonical("/proc/self/exe").parent_path() / "kavo";
    std::vector<double> shown;
    int withEngine = 0;
    for (int run = 0; run < options.repetitions; ++run) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return 1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::string program = kavo.string();
        char* argv[] = {program.data(), nullptr};
        pid_t pid = 0;
        const auto started = Clock::now();
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", program.c_str());
            return 1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // With this process's copy of the write end closed, read reports the end of the output
        // once the other holders are gone. Left open, a kavo that quit early would leave the loop
        // below waiting forever.
        close(pipeFds[1]);
        std::string output;
        char buffer[4096];
        bool seen = false;
        while (!seen) {
            const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
            if (got <= 0) break;
            output.append(buffer, std::size_t(got));
            // The search covers all output so far, because one read may end in the middle of the
            // text.
            seen = output.find("main window shown") != std::string::npos;
        }
        // Taken before the scan of /proc, so that the scan does not count as start time.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        // Must come before the kill: it asks about the moment the window appeared.
        const bool engine = hasEngineChild(pid);
        kill(pid, SIGTERM);
        // Reads on to the end of the output, so that kavo cannot block on a full pipe while it
        // shuts down and keep waitpid waiting.
        while (read(pipeFds[0], buffer, sizeof buffer) > 0) {}
        close(pipeFds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!seen) {
            std::fprintf(stderr, "kavo ended without showing its window:\n%s\n", output.c_str());
            return 1;
        }
        shown.push_back(ms);
        withEngine += engine ? 1 : 0;
    }
    std::printf("start to window shown: median %.1f ms, min %.1f ms, max %.1f ms over %d runs; "
                "an engine was running at that moment in %d of them\n",
                median(shown), *std::min_element(shown.begin(), shown.end()),
                *std::max_element(shown.begin(), shown.end()), options.repetitions, withEngine);
    return 0;
}

int stall(const Options& options, int argc, char** argv) {
    const fs::path folder = options.work / "window";
    // The file count is part of both names, so runs with different --files values keep separate
    // trees and archives.
    const fs::path tree = folder / ("files-" + std::to_string(options.files));
    const fs::path archive = folder / ("files-" + std::to_string(options.files) + ".zip");
    if (!fs::exists(tree)) kavo::bench::makeSmallFilesTree(tree, options.files, 7);
    kavo::bench::madeArchive(archive, [&](const std::string& partial) {
        kavo::bench::bsdtarArchive(partial, tree, {"--format", "zip"});
    });
    const fs::path destination = folder / "out";
    fs::remove_all(destination);
    fs::create_directories(destination);

    // Set before the application objects exist, so that the settings changed below go with a
    // configuration folder of the bench's own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QString::fromStdString((folder / "config").string())));
    QApplication app(argc, argv);
    kavo::KavoApplication kavoApp({});
    kavo::DialogFileChooser chooser;
    std::unique_ptr<kavo::AppWindows> windows;
    if (kavoApp.start([&] {
            kavoApp.settings().setRevealInFinder(false);
            kavoApp.settings().setNotifyOnFinish(false);
            kavoApp.settings().setCustomDestinationPath(QString::fromStdString(destination.string()));
            kavoApp.settings().setDestinationMode(kavo::AppSettings::DestinationMode::custom);
            windows = std::make_unique<kavo::AppWindows>(kavoApp, chooser);
            windows->showMainWindow();
        })) {
        std::fprintf(stderr, "another kavo owns the session bus name; run on a bus of its own\n");
        return 1;
    }
    kavo::MainViewModel& model = kavoApp.model();

    // The event loop's lateness: a 1 ms precise timer that notes how long after its due
    // time each tick ran, and every change of the row (progress and state).
    constexpr double tickMs = 1.0;
    std::vector<double> late;
    // Room for 1,048,576 ticks, over 17 minutes at 1 ms, so that growing the vector does not
    // itself delay the loop being measured.
    late.reserve(1 << 20);
    int rowChanges = 0, repaints = 0;
    QObject::connect(&model, &kavo::MainViewModel::taskChanged, [&] { ++rowChanges; });
    struct PaintCounter : QObject {
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++*count;
            // False lets the event go on to the widget; the filter only counts.
            return false;
        }
    } painter(&repaints);
    QElapsedTimer clock;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(int(tickMs));
    qint64 previous = 0;
    double worstAt = 0, worstLate = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // Lateness is the gap since the previous tick minus the interval: ticks at 10.0 ms and
        // 14.2 ms give 3.2 ms. A tick that comes early counts as 0. As previous then moves to now,
        // one stall is counted once and not carried into later ticks.
        const double lateMs = std::max(0.0, double(now - previous) / 1e6 - tickMs);
        if (lateMs >= worstLate) {
            worstLate = lateMs;
            worstAt = double(now) / 1e9;
        }
        late.push_back(lateMs);
        previous = now;
    });

    QTimer::singleShot(200, [&] {  // once the window is up
        windows->mainWindow().taskQueue()->viewport()->installEventFilter(&painter);
        // The clock starts right before the extraction, so previous = 0 is the true start, and the
        // time extractArchives itself holds the main thread shows in the first tick.
        clock.start();
        ticker.start();
        model.extractArchives({archive});
    });
    QElapsedTimer total;
    total.start();
    QObject::connect(&model, &kavo::MainViewModel::hasActiveTasksChanged, [&] {
        // Having no active task counts as the end only once a task exists. A failed extraction
        // ends the loop too, which is why the status is checked after exec.
        if (!model.hasActiveTasks() && !model.tasks().empty()) {
            ticker.stop();
            app.quit();
        }
    });
    app.exec();
    if (model.tasks().empty() || model.tasks().front().state.status != kavo::UITask::Status::done) {
        std::fprintf(stderr, "the extraction did not finish\n");
        return 1;
    }
    std::vector<double> sorted = late;
    std::sort(sorted.begin(), sorted.end());
    // Counts folders as well as files.
    const std::size_t files = std::size_t(std::distance(fs::recursive_directory_iterator(destination),
                                                        fs::recursive_directory_iterator()));
    std::printf("%d-file zip extracted in %.2f s (%zu entries on disk); main-thread stall: longest %.1f ms (at %.2f s), "
                "p99 %.2f ms, median %.2f ms over %zu ticks; %d row updates, %d task-list repaints\n",
                options.files, double(clock.nsecsElapsed()) / 1e9, files, sorted.back(), worstAt,
                sorted[sorted.size() * 99 / 100], sorted[sorted.size() / 2], sorted.size(), rowChanges, repaints);
    // The windows go while the paint counter, the chooser and the application they use still
    // exist.
    windows.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (argc < 2 || (std::string(argv[1]) != "startup" && std::string(argv[1]) != "stall")) {
        usage(argc > 1 && std::string(argv[1]) == "--help" ? stdout : stderr);
        return argc > 1 && std::string(argv[1]) == "--help" ? 0 : 2;
    }
    options.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) {
            usage(stderr);
            return 2;
        }
        const std::string value = argv[++i];
        // Values below 1 become 1, so there is at least one run to take the median of.
        if (flag == "--reps") options.repetitions = std::max(1, std::stoi(value));
        else if (flag == "--files") options.files = std::max(1, std::stoi(value));
        else if (flag == "--work") options.work = value;
        else {
            usage(stderr);
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "kavo-window-bench needs a display\n");
        return 1;
    }
    if (options.mode == "startup") return startup(options);
    // Qt is given the program name alone; the bench's own arguments stay out of its parsing.
    int qtArgc = 1;
    return stall(options, qtArgc, argv);
}
