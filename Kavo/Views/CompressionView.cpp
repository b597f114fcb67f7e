/*
 * Shows the compression options and hands the finished choice to the model. Each change to a
 * picker or the slider goes through refresh(), which derives the visible rows, the level text and
 * the location from the current widget state. start() queues the work and closes the sheet, while
 * reject() closes it without queuing. Both then clear the model's sources, whose change signal is
 * what bindCompressionSheet() has the host follow.
 */
#include "CompressionView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "CompressionPresenter.h"
#include "FileChooser.h"
#include "MainViewModel.h"
#include "MiddleElidedLabel.h"
#include "SheetHost.h"
#include "SheetLayout.h"
#include "ViewStyle.h"

namespace kavo {

namespace {
// A row of controls in which the one at `grows` takes the spare width.
QWidget* row(std::initializer_list<QWidget*> widgets, int grows) {
    // The position is counted while adding, so with `grows` at 0 the first widget gets stretch 1
    // and the others 0. The container has no parent until the caller adds it to a layout.
    auto* container = new QWidget;
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    int at = 0;
    for (QWidget* widget : widgets) layout->addWidget(widget, at++ == grows ? 1 : 0);
    return container;
}
}  // namespace

// The sources are moved into the member, so the body must read sources_; the parameter is no
// longer usable there. The model and the chooser are kept by reference and have to outlive the
// sheet.
CompressionView::CompressionView(std::vector<std::filesystem::path> sources, MainViewModel& model, FileChooser& chooser,
                                 QWidget* parent)
    : QDialog(parent), sources_(std::move(sources)), model_(model), chooser_(chooser) {
    setObjectName(QStringLiteral("compressionSheet"));
    setWindowTitle(QStringLiteral("kavo"));
    auto* column = questionSheetLayout(this, sheetWidth);
    column->addWidget(sheetTitle(this, compression::title(sources_), sheetWidth));

    // Labels of the pickers share one width so the controls line up.
    auto* formatLabel = new QLabel(QStringLiteral("格式"));
    auto* filterLabel = new QLabel(QStringLiteral("打包过滤器"));
    // The filter label has the longer text, so its width is enough for both.
    const int labelWidth = filterLabel->sizeHint().width();
    formatLabel->setFixedWidth(labelWidth);
    filterLabel->setFixedWidth(labelWidth);

    formats_ = new QComboBox;
    std::error_code error;
    // The error_code form answers false for a source that is missing or cannot be examined, where
    // the other form could throw. A folder also gives false, so the single-stream formats are then
    // not offered.
    const bool singleRegularFile = sources_.size() == 1 && std::filesystem::is_regular_file(sources_.front(), error);
    for (FormatType format : compression::writableFormats(singleRegularFile)) {
        // The enum value travels as an int in the item's data, and format() casts it back. The
        // choice therefore does not depend on the row number or the label.
        formats_->addItem(QString::fromUtf8(displayName(format).data(), qsizetype(displayName(format).size())),
                          QVariant::fromValue(int(format)));
    }
    column->addWidget(row({formatLabel, formats_}, 1));

    filters_ = new QComboBox;
    for (const auto& choice : compression::filterChoices()) filters_->addItem(choice.label, QVariant::fromValue(int(choice.filter)));
    filterRow_ = row({filterLabel, filters_}, 1);
    column->addWidget(filterRow_);

    encrypt_ = new QCheckBox(QStringLiteral("加密"));
    password_ = new QLineEdit;
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(QStringLiteral("密码"));
    // Matches the unticked box; the toggled connection below keeps the two in step from then on.
    password_->setEnabled(false);
    encryptionRow_ = row({encrypt_, password_}, 1);
    column->addWidget(encryptionRow_);

    levelText_ = new QLabel;
    // A fixed width, measured on a one-digit level, keeps the slider from shifting as the number
    // changes.
    levelText_->setFixedWidth(levelText_->fontMetrics().horizontalAdvance(compression::levelText(9)) + 4);
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setRange(1, 9);
    slider_->setValue(level_);
    column->addWidget(row({levelText_, slider_}, 1));

    location_ = new MiddleElidedLabel;
    style::setTextTone(location_, style::Tone::secondary);
    browse_ = new QPushButton(QStringLiteral("浏览…"));
    // In a dialog an auto-default button becomes the one Return presses when it has the focus;
    // this button should not take that role.
    browse_->setAutoDefault(false);
    column->addWidget(row({location_, browse_}, 0));

    const SheetButtons buttons = addSheetButtons(this, column, QStringLiteral("压缩"));
    cancel_ = buttons.cancel;
    compress_ = buttons.confirm;
    compress_->setEnabled(!sources_.empty());

    // The connections wait until the widgets exist and are filled. Adding the first item to a
    // combo box already emits currentIndexChanged, and refresh() would then use rows and labels
    // not yet created.
    connect(formats_, &QComboBox::currentIndexChanged, this, &CompressionView::refresh);
    connect(filters_, &QComboBox::currentIndexChanged, this, &CompressionView::refresh);
    connect(encrypt_, &QCheckBox::toggled, password_, &QLineEdit::setEnabled);
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        level_ = value;
        refresh();
    });
    connect(browse_, &QPushButton::clicked, this, &CompressionView::chooseDestination);
    connect(compress_, &QPushButton::clicked, this, &CompressionView::start);
    refresh();
}

FormatType CompressionView::format() const { return FormatType(formats_->currentData().toInt()); }

CompressionRequest::CompressionFilter CompressionView::filter() const {
    return CompressionRequest::CompressionFilter(filters_->currentData().toInt());
}

std::filesystem::path CompressionView::destination() const {
    // A picked path takes precedence and stays as it was picked. Without one the default is
    // computed on each call, so changing tar from gzip to xz moves it from .tar.gz to .tar.xz.
    if (chosen_) return *chosen_;
    return compression::defaultDestination(sources_, format(), filter(), QDir::tempPath().toStdString());
}

void CompressionView::refresh() {
    filterRow_->setVisible(format() == FormatType::tar);
    encryptionRow_->setVisible(compression::supportsEncryption(format()));
    levelText_->setText(compression::levelText(level_));
    location_->setFullText(QString::fromStdString(destination().string()));
    // Comes last because showing or hiding rows changes the height the sheet needs.
    fixSheetHeight(this);
}

void CompressionView::chooseDestination() {
    // The suggestion is computed from the current format and filter even if a location was picked
    // before, so its name carries the matching extension.
    const std::filesystem::path suggested =
        compression::defaultDestination(sources_, format(), filter(), QDir::tempPath().toStdString());
    FileChoice choice;
    choice.kind = FileChoice::Kind::saveFile;
    // Qt's dialog remembers no folder of its own: start beside the default location.
    choice.startFolder = QString::fromStdString(suggested.parent_path().string());
    choice.suggestedName = QString::fromStdString(suggested.filename().string());
    const QString extension = compression::destinationExtension(format(), filter());
    // For "tar.gz" the first entry reads "TAR.GZ (*.tar.gz)".
    choice.nameFilters = {QStringLiteral("%1 (*.%2)").arg(extension.toUpper(), extension), QStringLiteral("所有文件 (*)")};
    choice.defaultSuffix = extension;
    const QStringList picked = chooser_.choose(this, choice);
    // Cancelling the chooser leaves an earlier choice, or the default, in force.
    if (picked.isEmpty()) return;
    chosen_ = std::filesystem::path(QFile::encodeName(picked.front()).toStdString());
    refresh();
}

// The queued call holds copies of the options as they were at the click, and nothing in it refers
// to the sheet, which may be gone by the time it runs. With the model as context object, Qt drops
// the call if the model is destroyed first.
void CompressionView::start() {
    if (sources_.empty()) return;
    // Handed over after this click is handled; the sheet does not wait for the task.
    QMetaObject::invokeMethod(&model_,
                              [model = &model_, sources = sources_, format = format(), filter = filter(), level = level_,
                               password = compression::passwordToPass(format(), encrypt_->isChecked(), password_->text()),
                               destination = destination()] {
                                  model->compress(sources, format, filter, level, password, destination);
                              },
                              Qt::QueuedConnection);
    // accept() does not pass through reject(), so the sources have to be cleared here too.
    accept();
    // The sheet is answered: the model no longer asks for it.
    model_.setCompressionSources(std::nullopt);
}

void CompressionView::reject() {
    QDialog::reject();
    model_.setCompressionSources(std::nullopt);
}

// Describes to the host when the sheet is wanted: no question while the model has no sources,
// otherwise one with an identity and a function that creates the sheet. Model and chooser are
// captured by reference and must outlive the binding.
void bindCompressionSheet(SheetHost& host, MainViewModel& model, FileChooser& chooser) {
    host.follow(SheetHost::Slot::compression, &model, &MainViewModel::compressionSourcesChanged,
                [&model, &chooser]() -> std::optional<SheetHost::Question> {
                    const auto& sources = model.compressionSources();
                    if (!sources) return std::nullopt;
                    // The paths joined by newlines form the identity, so a different set, or the
                    // same set in another order, gives a different one.
                    QStringList identity;
                    for (const auto& source : *sources) identity << QString::fromStdString(source.string());
                    return SheetHost::Question{identity.join(QLatin1Char('\n')),
                                               [&model, &chooser, sources = *sources](QWidget* window) {
                                                   // The function owns a copy of the list, because the
                                                   // model's own list may be cleared or replaced before
                                                   // or after the sheet is created.
                                                   return new CompressionView(sources, model, chooser, window);
                                               }};
                });
}

}  // namespace kavo
