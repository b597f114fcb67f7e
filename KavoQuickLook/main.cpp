// kavo-preview FILE: lists what an archive holds, without extracting it and without the
// engine process.
#include <QApplication>
#include <QThreadPool>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "IconTheme.h"
#include "PreviewWindow.h"

int main(int argc, char** argv) {
    // The path as its bytes: a name that is not UTF-8 still opens.
    static const char usage[] = "用法：kavo-preview 文件\n不解压，看看压缩包里有什么。\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    const int first = argc > 1 && std::strcmp(argv[1], "--") == 0 ? 2 : 1;
    if (argc != first + 1 || (first == 1 && argv[1][0] == '-')) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::filesystem::path file(argv[first]);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kavo-preview"));
    QApplication::setDesktopFileName(QStringLiteral("com.kavo.Kavo.Preview"));
    kavo::useSystemIconTheme();

    int status;
    {
        kavo::PreviewWindow window(file);
        window.show();
        status = app.exec();
    }
    // The window, gone, has asked its reading to stop; it ends at its next block read.
    QThreadPool::globalInstance()->waitForDone();
    return status;
}
