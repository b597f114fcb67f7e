/*
 * Builds the archive preview pane and keeps it in step with the view model. The constructor
 * creates five screens in one stacked widget, and chooseScreen() picks the one to show from the
 * model's state. Model signals carry no data into the pane: each leads to a method that reads the
 * model again, so the refreshes can be repeated freely. Entries go from the view model into the
 * table's model, whose counts after filtering feed the header; typing in the filter takes the same
 * last step. The id behind the reveal button is worked out during a refresh and used later, when
 * the button is clicked.
 */
#include "ArchivePreviewView.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>

#include "ArchivePreviewPresenter.h"
#include "Formatting.h"
#include "MainViewModel.h"
#include "MiddleElidedLabel.h"
#include "PreviewEntriesModel.h"
#include "UserTexts.h"
#include "ViewStyle.h"

namespace kavo {

namespace {
// Draws a cell's icon in the middle of the cell (the lock of an encrypted entry).
class CentredIconDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // The base call fills the option from the index, and only the placement is changed
        // afterwards. With the icon on top it has the full width of the cell to be centred in,
        // whereas in the usual left position it would stay at the edge.
        option->decorationPosition = QStyleOptionViewItem::Top;
        option->decorationAlignment = Qt::AlignCenter;
    }
};
}  // namespace

// The order here matters. The screens come first, because listingScreen() creates the name,
// summary, filter, reveal button and table that updateHeader() dereferences; the connections
// follow, and the first refresh comes last. The model is kept by reference and has to outlive the
// view.
ArchivePreviewView::ArchivePreviewView(MainViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model), entries_(new PreviewEntriesModel(this)), screens_(new QStackedWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screens_);
    // A click on the pane gives it the focus, so that Return reaches its default button.
    setFocusPolicy(Qt::ClickFocus);

    loading_ = loadingScreen();

    auto* enterPassword = new QPushButton(QStringLiteral("输入密码…"));
    connect(enterPassword, &QPushButton::clicked, this, [this] { model_.requestPreviewPassword(); });
    password_ = stateScreen(QStringLiteral("lock-doc"), style::Tone::warning,
                            {QStringLiteral("此压缩包已加密"), QStringLiteral("输入密码后可查看条目列表")}, enterPassword);
    // The screen's button is the pane's default: Return presses it while the screen shows and
    // the focus is in the pane (a window-wide Return would be taken from the task list).
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Return and the keypad's Enter are different keys to Qt, so each gets its own shortcut.
        // Both start disabled, and chooseScreen() turns them on with the password screen.
        auto* shortcut = new QShortcut(QKeySequence(key), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        shortcut->setEnabled(false);
        connect(shortcut, &QShortcut::activated, enterPassword, &QPushButton::click);
        passwordKeys_.push_back(shortcut);
    }

    error_ = stateScreen(QStringLiteral("unreadable"), style::Tone::secondary, {QStringLiteral("无法预览"), QString()});
    // The label is found by the object name that stateScreen() gives to the second line. The empty
    // string passed above is therefore needed: it makes the label exist, and chooseScreen() fills
    // it in later without a null check.
    errorText_ = error_->findChild<QLabel*>(QStringLiteral("detail"));
    // The empty headline is skipped, so this screen shows just the icon and the hint.
    empty_ = stateScreen(QStringLiteral("sidebar"), style::Tone::secondary, {QString(), QStringLiteral("双击左侧任务预览压缩包内容")});
    listing_ = listingScreen();
    // The screens were created without a parent; adding them hands their ownership to the stack.
    for (QWidget* screen : {loading_, password_, error_, empty_, listing_}) screens_->addWidget(screen);

    connect(&model_, &MainViewModel::previewURLChanged, this, [this] {
        // clear() emits textChanged only if there was text to remove. The explicit updateHeader()
        // covers a filter that was already empty, where the new archive's name would otherwise not
        // appear.
        filter_->clear();
        updateHeader();
        chooseScreen();
    });
    // The choice of screen depends on these states together, so a change in one of them evaluates
    // them all again.
    for (auto signal : {&MainViewModel::previewLoadingChanged, &MainViewModel::previewNeedsPasswordChanged,
                        &MainViewModel::previewErrorChanged}) {
        connect(&model_, signal, this, &ArchivePreviewView::chooseScreen);
    }
    connect(&model_, &MainViewModel::previewEntriesChanged, this, &ArchivePreviewView::showEntries);
    // The reveal button depends on the whole task list, so a task that appears, changes state or
    // goes away can alter its answer. The slot takes no arguments and ignores those of the
    // signals.
    for (auto signal : {&MainViewModel::taskInserted, &MainViewModel::taskChanged, &MainViewModel::taskRemoved}) {
        connect(&model_, signal, this, &ArchivePreviewView::updateReveal);
    }

    // Signals report only later changes, so whatever the model already holds is read once here.
    showEntries();
    updateHeader();
    chooseScreen();
}

void ArchivePreviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The output may have been deleted on disk meanwhile.
    updateReveal();
}

// ActivationChange arrives both when the window gains and when it loses activation;
// isActiveWindow() limits the disk check to the gain.
void ArchivePreviewView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Coming back from the file manager, where the output may have been deleted.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) updateReveal();
}

void ArchivePreviewView::chooseScreen() {
    // The order of precedence lives in screenFor(). If the model is loading while an earlier error
    // is still set, for example, the loading screen is shown.
    const auto screen = preview::screenFor(model_.previewLoading(), model_.previewNeedsPassword(),
                                           model_.previewError().has_value(), model_.previewURL().has_value());
    switch (screen) {
    case preview::Screen::loading: screens_->setCurrentWidget(loading_); break;
    case preview::Screen::password: screens_->setCurrentWidget(password_); break;
    case preview::Screen::error:
        // The dereference relies on screenFor() answering error only when it was told that an
        // error is present.
        errorText_->setText(*model_.previewError());
        screens_->setCurrentWidget(error_);
        break;
    case preview::Screen::empty: screens_->setCurrentWidget(empty_); break;
    case preview::Screen::listing: screens_->setCurrentWidget(listing_); break;
    }
    // On the other screens the keys stay disabled, so Return is not consumed here and the hidden
    // button cannot be pressed.
    for (QShortcut* shortcut : passwordKeys_) shortcut->setEnabled(screen == preview::Screen::password);
}

void ArchivePreviewView::showEntries() {
    // The entries are replaced before the header is refreshed, because its counts and byte total
    // are read back from entries_.
    entries_->setEntries(model_.previewEntries());
    updateHeader();
}

// Derives the whole header from the current state, so callers need not know which part changed.
// With 3 of 40 entries left by the filter, the summary receives 3, 40 and the size of what is
// shown, and the overlay stays hidden. With 0 of 40 left, noMatchLine() supplies the text over the
// table. Without a previewed archive the name is empty.
void ArchivePreviewView::updateHeader() {
    const auto& url = model_.previewURL();
    name_->setFullText(url ? QString::fromStdString(url->filename().string()) : QString());
    summary_->setText(preview::summary(entries_->shownCount(), entries_->totalCount(),
                                       formatByteCount(entries_->shownBytes())));
    const auto noMatch = preview::noMatchLine(filter_->text(), entries_->shownCount(), entries_->totalCount());
    noMatch_->setText(noMatch.value_or(QString()));
    noMatch_->setVisible(noMatch.has_value());
    clearFilter_->setVisible(!filter_->text().isEmpty());
    // The previewed path decides which task can be revealed, so the button is brought up to date
    // along with the name.
    updateReveal();
}

void ArchivePreviewView::updateReveal() {
    const auto& url = model_.previewURL();
    revealTask_ = url ? preview::revealTask(model_.tasks(), *url,
                                            [](const std::filesystem::path& path) {
                                                std::error_code error;
                                                // symlink_status() looks at the path itself and does
                                                // not follow a link, so an output that is a symbolic
                                                // link counts as existing even if its target is
                                                // gone. The error_code form reports a failed lookup
                                                // without throwing.
                                                return std::filesystem::exists(std::filesystem::symlink_status(path, error));
                                            })
                      : std::nullopt;
    // The id and the visibility are set together, so the button shows exactly while there is a
    // task to reveal.
    reveal_->setVisible(revealTask_.has_value());
}

// Returns a screen without a parent, which the caller must place in the stack. An action button
// passed in becomes a child of the screen through the layout. The equal stretches above and below
// keep the content vertically centred.
QWidget* ArchivePreviewView::stateScreen(const QString& icon, style::Tone tone, const QStringList& lines,
                                         QPushButton* action) {
    auto* screen = new QWidget;
    auto* column = new QVBoxLayout(screen);
    column->setSpacing(12);
    column->addStretch();
    auto* image = new QLabel;
    image->setPixmap(style::iconPixmap(icon, style::largeSymbolSize, style::color(tone, this), devicePixelRatioF()));
    image->setAlignment(Qt::AlignCenter);
    column->addWidget(image);
    // The first line is the headline, the second the secondary explanation; empty ones are left out.
    for (int i = 0; i < lines.size(); ++i) {
        // Only an empty headline is skipped. An empty second line still gets its label, which the
        // error screen needs as a place for its message.
        if (lines[i].isEmpty() && i == 0) continue;
        auto* label = new QLabel(lines[i]);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        // Plain text keeps QLabel from interpreting a message that happens to contain angle
        // brackets as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (i == 0) {
            label->setFont(style::font(style::TextSize::headline, this));
        } else {
            // The constructor looks the error label up by this name, so the two strings must stay
            // equal.
            label->setObjectName(QStringLiteral("detail"));
            label->setFont(style::font(style::TextSize::callout, this));
            style::setTextTone(label, style::Tone::secondary);
            label->setContentsMargins(16, 0, 16, 0);
        }
        column->addWidget(label);
    }
    if (action) {
        // Pressing the default button on Return is the work of QDialog; in this plain widget the
        // constructor's shortcuts do it.
        action->setDefault(true);
        column->addWidget(action, 0, Qt::AlignCenter);
    }
    column->addStretch();
    return screen;
}

QWidget* ArchivePreviewView::loadingScreen() {
    auto* screen = new QWidget;
    auto* column = new QVBoxLayout(screen);
    column->setSpacing(12);
    column->addStretch();
    auto* spinner = new QProgressBar;
    // A range from 0 to 0 turns the bar into a busy indicator, as no progress figure is available.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    column->addWidget(spinner, 0, Qt::AlignCenter);
    auto* text = new QLabel(QStringLiteral("读取内容…"));
    text->setAlignment(Qt::AlignCenter);
    style::setTextTone(text, style::Tone::secondary);
    column->addWidget(text);
    column->addStretch();
    return screen;
}

// Builds the header and the table and stores the widgets that the refresh methods use. It must
// have run before updateHeader() or updateReveal() is called for the first time.
QWidget* ArchivePreviewView::listingScreen() {
    auto* screen = new QWidget;
    auto* column = new QVBoxLayout(screen);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(10);
    auto* icon = new QLabel;
    icon->setPixmap(style::iconPixmap(QStringLiteral("archive"), 22, style::color(style::Tone::secondary, this),
                                      devicePixelRatioF()));
    row->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    name_ = new MiddleElidedLabel;
    name_->setFont(style::font(style::TextSize::headline, this));
    summary_ = new QLabel;
    summary_->setFont(style::font(style::TextSize::caption, this));
    style::setTextTone(summary_, style::Tone::secondary);
    titles->addWidget(name_);
    titles->addWidget(summary_);
    // The titles take the spare width, while the filter field beside them keeps its fixed 190
    // pixels.
    row->addLayout(titles, 1);
    row->addSpacing(8);

    auto* field = new QFrame;
    field->setObjectName(QStringLiteral("filterField"));
    // The rule is tied to the object name so that the background and rounded corners apply to the
    // frame alone and are not inherited by the widgets inside it.
    field->setStyleSheet(QStringLiteral("#filterField { background: rgba(0, 0, 0, 15); border-radius: 7px; }"));
    field->setFixedWidth(190);
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(7, 4, 7, 4);
    fieldRow->setSpacing(5);
    auto* glass = new QLabel;
    glass->setPixmap(style::iconPixmap(QStringLiteral("search"), 12, style::color(style::Tone::tertiary, this),
                                       devicePixelRatioF()));
    fieldRow->addWidget(glass);
    filter_ = new QLineEdit;
    filter_->setPlaceholderText(QStringLiteral("筛选"));
    filter_->setFrame(false);
    filter_->setFont(style::font(style::TextSize::callout, this));
    filter_->setStyleSheet(QStringLiteral("background: transparent;"));
    // Dropped files are for extraction, never filter text.
    filter_->setAcceptDrops(false);
    fieldRow->addWidget(filter_, 1);
    clearFilter_ = new QToolButton;
    clearFilter_->setIcon(style::icon(QStringLiteral("clear"), style::color(style::Tone::tertiary, this)));
    clearFilter_->setIconSize({12, 12});
    clearFilter_->setAutoRaise(true);
    clearFilter_->setCursor(Qt::ArrowCursor);
    clearFilter_->setStyleSheet(QStringLiteral("border: none; padding: 0;"));
    // Clearing the field emits textChanged, and the handler at the end of this method then
    // restores the rows and hides this button.
    connect(clearFilter_, &QToolButton::clicked, filter_, &QLineEdit::clear);
    fieldRow->addWidget(clearFilter_);
    row->addWidget(field);

    reveal_ = new QPushButton(style::icon(QStringLiteral("folder"), style::color(style::Tone::secondary, this)),
                              QString::fromUtf8(texts::revealInFileManager));
    reveal_->setFont(style::font(style::TextSize::callout, this));
    connect(reveal_, &QPushButton::clicked, this, [this] {
        // The id is the one found by the latest updateReveal(); the check keeps an empty optional
        // from being dereferenced.
        if (revealTask_) model_.revealOutput(*revealTask_);
    });
    row->addWidget(reveal_);
    column->addWidget(header);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 40);"));
    column->addWidget(divider);

    table_ = new QTableView;
    // The model is set first because the per-column header calls below need sections that already
    // exist.
    table_->setModel(entries_);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setSortingEnabled(false);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setFrameShape(QFrame::NoFrame);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Text does not wrap, so one line of the table's font plus 8 pixels is enough for each row.
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
    table_->setIconSize({16, 16});
    auto* columns = table_->horizontalHeader();
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setHighlightSections(false);
    // The name column takes what the other two leave. In a viewport 600 pixels wide they start at
    // 90 and 56, which leaves 454 for the name until the user drags a divider.
    columns->setSectionResizeMode(PreviewEntriesModel::name, QHeaderView::Stretch);
    columns->setSectionResizeMode(PreviewEntriesModel::size, QHeaderView::Interactive);
    columns->setSectionResizeMode(PreviewEntriesModel::encrypted, QHeaderView::Interactive);
    columns->resizeSection(PreviewEntriesModel::size, 90);
    columns->resizeSection(PreviewEntriesModel::encrypted, 56);
    columns->setMinimumSectionSize(44);
    // The table does not take ownership of a delegate, so it is passed as the parent to tie the
    // lifetimes together.
    table_->setItemDelegateForColumn(PreviewEntriesModel::encrypted, new CentredIconDelegate(table_));
    column->addWidget(table_, 1);

    // As a child of the viewport the label lies over the rows but not over the column header. It
    // lets mouse events through, so the table still receives clicks and scrolling.
    noMatch_ = new QLabel(table_->viewport());
    noMatch_->setTextFormat(Qt::PlainText);
    noMatch_->setAttribute(Qt::WA_TransparentForMouseEvents);
    noMatch_->setFont(style::font(style::TextSize::callout, this));
    style::setTextTone(noMatch_, style::Tone::secondary);
    // A layout on the viewport keeps the label centred when the table is resized.
    auto* overlay = new QVBoxLayout(table_->viewport());
    overlay->addWidget(noMatch_, 0, Qt::AlignCenter);

    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& query) {
        // The query is applied first, since updateHeader() reads the counts that result from it.
        entries_->setQuery(query);
        updateHeader();
    });
    return screen;
}

}  // namespace kavo
