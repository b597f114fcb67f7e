#include "QtApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <memory>

namespace {

// One QApplication for the whole test program, on the offscreen platform unless the caller
// chose another, created before the first test and gone after the last.
class QtApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "kavo-view-tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] const auto* registered = testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace

namespace kavo::test {

QString saveScreenshot(QWidget* widget, const QString& name) {
    const QString folder = QStringLiteral(KAVO_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    widget->grab().save(path);
    return path;
}

}  // namespace kavo::test
