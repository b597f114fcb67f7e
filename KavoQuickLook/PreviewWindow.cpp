/*
 * Builds the preview window and fills it from one background scan. The constructor lays out the
 * header, the table page and the text page, then starts the scanner on Qt's global thread pool. A
 * future watcher brings the result back to the window's thread, where fill() formats it, loads the
 * model and picks the page; until then the table is shown without rows. The task holds its own
 * copy of the path and a stop token, through which the destructor asks it to end.
 */
#include "PreviewWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <system_error>

#include "ElidedLabel.h"
#include "PreviewEntriesModel.h"
#include "PreviewPresenter.h"

namespace kavo {
namespace {

QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// QLabel draws its text with the WindowText role, so the placeholder brush is put there.
void useSecondaryColour(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::WindowText, palette.brush(QPalette::PlaceholderText));
    widget->setPalette(palette);
}

// The theme's icon for this kind of archive, else the generic archive icon.
QIcon archiveIcon(const std::filesystem::path& file) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(file.native()));
    // Tried from the most specific name to the most general. If the theme has none of them the
    // icon is empty, and the header keeps a blank square of the same size.
    for (const QString& name : {type.iconName(), type.genericIconName(), QStringLiteral("package-x-generic")}) {
        if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    }
    return {};
}

// Rows without the focus frame around the current cell: the table is read, not edited.
class RowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The delegate paints from the option filled in here, so clearing the flag after the base call
    // removes the frame, while the view still has a current row that the keyboard can move.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
    }
};

// The error_code overload does not throw: a file that has vanished by the time the scan ends gives
// 0, shown as "0 KB".
qint64 fileSize(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : static_cast<qint64>(size);
}

}  // namespace

PreviewResult PreviewWindow::defaultScanner(const std::filesystem::path& file, std::stop_token stop) {
    return ArchiveListing::scan(file, std::move(stop));
}

// The labels, the table and the stack are created without a parent; they get one when their
// layouts are attached to the window or a page. A widget added here but left out of the layouts
// would have no owner.
PreviewWindow::PreviewWindow(std::filesystem::path file, Scanner scanner, QWidget* parent)
    : QWidget(parent),
      file_(std::move(file)),
      icon_(new QLabel),
      title_(new ElidedLabel),
      detail_(new QLabel),
      body_(new QStackedWidget),
      table_(new QTableView),
      empty_(new QLabel),
      model_(new PreviewEntriesModel(this)) {
    const QString name = QString::fromStdString(file_.filename().native());
    setWindowTitle(name);
    resize(680, 520);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);
    root->addLayout(buildHeader(name));
    // The order fixes the page numbers fill() uses: 0 is the table, 1 the centred text.
    body_->addWidget(buildTable());
    body_->addWidget(buildEmptyPage());
    root->addWidget(body_, 1);

    // Connected before setFuture, as QFutureWatcher requires, so that even a scan that ends at
    // once is reported.
    connect(&scan_, &QFutureWatcherBase::finished, this, [this] { fill(scan_.result()); });
    // The task captures no pointer to the window, which may be destroyed while the scan runs. The
    // token shares ownership of the stop state, so it stays valid after stop_ is gone.
    scan_.setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                      [file = file_, scanner = std::move(scanner), stop = stop_.get_token()] {
                                          // An exception that got out would be stored in the
                                          // future and thrown again by scan_.result(), inside the
                                          // slot on the window's thread.
                                          try {
                                              return scanner(file, stop);
                                          } catch (...) {
                                              // Nothing leaves the pool thread; the window says why.
                                              PreviewResult result;
                                              result.failure = ListingTexts::unreadable;
                                              return result;
                                          }
                                      }));
}

QLayout* PreviewWindow::buildHeader(const QString& name) {
    icon_->setFixedSize(32, 32);
    icon_->setPixmap(archiveIcon(file_).pixmap(32, 32));
    title_->setObjectName(QStringLiteral("title"));
    title_->setFont(pixelFont(15, QFont::DemiBold));
    title_->setText(name);
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setFont(pixelFont(12));
    useSecondaryColour(detail_);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(title_);
    text->addWidget(detail_);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 14, 16, 0);
    header->setSpacing(10);
    header->addWidget(icon_, 0, Qt::AlignVCenter);
    header->addLayout(text, 1);
    return header;
}

QWidget* PreviewWindow::buildTable() {
    table_->setObjectName(QStringLiteral("entries"));
    table_->setModel(model_);
    // setItemDelegate does not take ownership; the table as parent is what deletes the delegate.
    table_->setItemDelegate(new RowDelegate(table_));
    table_->setFont(pixelFont(13));
    table_->setFrameShape(QFrame::NoFrame);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    // The vertical header sets the row heights even while hidden. Fixed rows of 22 pixels fit the
    // 13 pixel font, and no row has to be measured, however long the list.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(22);
    QHeaderView* columns = table_->horizontalHeader();
    columns->setMinimumSectionSize(70);
    // The sections exist only once the model is set, so setModel has to come before these calls.
    // The size column keeps 90 pixels and the name takes the rest: at the initial width of 680,
    // less the page's margins of 10 on each side, about 570 before any scroll bar.
    columns->setSectionResizeMode(PreviewEntriesModel::name, QHeaderView::Stretch);
    columns->setSectionResizeMode(PreviewEntriesModel::size, QHeaderView::Fixed);
    columns->resizeSection(PreviewEntriesModel::size, 90);
    columns->setHighlightSections(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Rows inset from the window's edges.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 0, 10, 10);
    layout->addWidget(table_);
    return page;
}

QWidget* PreviewWindow::buildEmptyPage() {
    empty_->setObjectName(QStringLiteral("empty"));
    empty_->setFont(pixelFont(13));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    useSecondaryColour(empty_);
    // The text as wide as the window allows, less 30 on each side, centred both ways.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(30, 0, 30, 0);
    layout->addStretch();
    layout->addWidget(empty_);
    layout->addStretch();
    return page;
}

PreviewWindow::~PreviewWindow() {
    // The watcher goes with the window and delivers nothing more; the reading stops at its
    // next block and the pool thread ends on its own.
    stop_.request_stop();
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
    // A preview goes away with Escape, as the file manager's own previews do.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Closing does not itself request the stop; the destructor does.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Runs on the window's thread once the scan has finished. The file size is read now, not when the
// window opened. Texts and rows are in place before the page is chosen, and filled() comes last,
// so its listeners see the complete window.
void PreviewWindow::fill(const PreviewResult& result) {
    const PreviewPresenter::Page page = PreviewPresenter::page(title_->text(), fileSize(file_), result);
    detail_->setText(page.detail);
    model_->setEntries(result.entries);
    empty_->setText(page.emptyText);
    body_->setCurrentIndex(page.emptyText.isEmpty() ? 0 : 1);
    emit filled();
}

}  // namespace kavo
