#pragma once

#include <QUuid>
#include <QWidget>

#include <optional>
#include <vector>

#include "ViewStyle.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QShortcut;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace kavo {

class MainViewModel;
class MiddleElidedLabel;
class PreviewEntriesModel;

// The detail pane's preview of one archive: a header with its name, a summary and a filter,
// the table of its entries, or a centred screen while it loads, is locked, failed or while
// nothing is previewed. Everything shown comes from the model; the filter text is the
// view's own and is cleared whenever another archive is previewed.
class ArchivePreviewView : public QWidget {
    Q_OBJECT
public:
    explicit ArchivePreviewView(MainViewModel& model, QWidget* parent = nullptr);

    // For the tests and screenshots.
    QLineEdit* filterField() const { return filter_; }
    QTableView* table() const { return table_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void chooseScreen();
    void showEntries();
    void updateHeader();
    void updateReveal();

    QWidget* stateScreen(const QString& icon, style::Tone tone, const QStringList& lines, QPushButton* action = nullptr);
    QWidget* loadingScreen();
    QWidget* listingScreen();

    MainViewModel& model_;
    PreviewEntriesModel* entries_;
    QStackedWidget* screens_;
    QWidget* loading_;
    QWidget* password_;
    QWidget* error_;
    QLabel* errorText_ = nullptr;
    QWidget* empty_;
    QWidget* listing_;
    MiddleElidedLabel* name_ = nullptr;
    QLabel* summary_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QToolButton* clearFilter_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* noMatch_ = nullptr;
    std::optional<QUuid> revealTask_;
    std::vector<QShortcut*> passwordKeys_;
};

}  // namespace kavo
