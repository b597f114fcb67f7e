#pragma once

#include <QFutureWatcher>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <stop_token>

#include "ArchiveListing.h"

class QLabel;
class QLayout;
class QStackedWidget;
class QTableView;

namespace kavo {

class ElidedLabel;
class PreviewEntriesModel;

// The listing of one archive: a header with its icon, name and one detail line above a
// table of entries, or a centred text when there is nothing to list. The archive is read on
// a pool thread; closing the window asks that reading to stop and never waits for it.
class PreviewWindow final : public QWidget {
    Q_OBJECT

public:
    using Scanner = std::function<PreviewResult(const std::filesystem::path& file, std::stop_token stop)>;

    explicit PreviewWindow(std::filesystem::path file, Scanner scanner = defaultScanner, QWidget* parent = nullptr);
    ~PreviewWindow() override;

    static PreviewResult defaultScanner(const std::filesystem::path& file, std::stop_token stop);

signals:
    // The listing is shown.
    void filled();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLayout* buildHeader(const QString& name);
    QWidget* buildTable();
    QWidget* buildEmptyPage();
    void fill(const PreviewResult& result);

    std::filesystem::path file_;
    std::stop_source stop_;
    QFutureWatcher<PreviewResult> scan_;
    QLabel* icon_;
    ElidedLabel* title_;
    QLabel* detail_;
    QStackedWidget* body_;
    QTableView* table_;
    QLabel* empty_;
    PreviewEntriesModel* model_;
};

}  // namespace kavo
