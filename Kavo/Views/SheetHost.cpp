/*
 * Moves each question through up to three places: waiting_ holds it until its turn, current_ and
 * its two companion fields describe the open dialog, and answered_ keeps the identity after the
 * user closes it. Every path that ends a dialog clears the current fields before emitting
 * sheetClosed. showNext() is the one place where a dialog is created.
 */
#include "SheetHost.h"

#include <QDialog>
#include <QWidget>

namespace kavo {

SheetHost::SheetHost(QWidget* window) : QObject(window), window_(window) {}

SheetHost::~SheetHost() {
    if (current_) {
        // Disconnecting first keeps signals from the dying dialog from reaching userClosed() on a
        // half-destroyed host.
        current_->disconnect(this);
        delete current_;
    }
}

std::optional<SheetHost::Slot> SheetHost::currentSlot() const {
    return current_ ? currentSlot_ : std::nullopt;
}

void SheetHost::offer(Slot slot, const QString& identity, Factory factory) {
    const auto i = index(slot);
    // Example: after the user answers "/a.7z", a repeated offer of "/a.7z" stops here, while
    // "/b.7z" clears the mark and goes on.
    if (answered_[i] == identity) return;
    answered_[i].reset();
    if (current_ && currentSlot_ == slot) {
        if (currentIdentity_ == identity) return;
        closeCurrent();
        waiting_[i] = Question{identity, std::move(factory)};
        // Goes by priority: if the replaced sheet was a conflict and a password question is
        // waiting, the password opens first.
        showNext();
        return;
    }
    waiting_[i] = Question{identity, std::move(factory)};
    if (!current_) showNext();
}

void SheetHost::withdraw(Slot slot) {
    const auto i = index(slot);
    waiting_[i].reset();
    answered_[i].reset();
    if (current_ && currentSlot_ == slot) {
        closeCurrent();
        showNext();
    }
}

void SheetHost::closeCurrent() {
    QPointer<QDialog> sheet = current_;
    const Slot slot = *currentSlot_;
    current_ = nullptr;
    currentSlot_.reset();
    currentIdentity_.clear();
    if (sheet) {
        // Without this, done() would emit finished into userClosed().
        sheet->disconnect(this);
        sheet->done(closedByModel);
        sheet->deleteLater();
    }
    emit sheetClosed(slot);
}

void SheetHost::showNext() {
    if (current_) return;
    // The index order is the order of the Slot enumerators, so reordering them changes the
    // priority.
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
        if (!waiting_[i]) continue;
        Question question = std::move(*waiting_[i]);
        waiting_[i].reset();
        QDialog* sheet = question.factory ? question.factory(window_) : nullptr;
        // A question whose factory yields no dialog is dropped, and the next slot gets its turn.
        if (!sheet) continue;
        current_ = sheet;
        currentSlot_ = static_cast<Slot>(i);
        currentIdentity_ = question.identity;
        sheet->setWindowModality(Qt::WindowModal);
        connect(sheet, &QDialog::finished, this, [this, sheet](int) { userClosed(sheet); });
        sheet->open();
        emit sheetOpened(*currentSlot_, sheet);
        return;
    }
}

void SheetHost::userClosed(QDialog* sheet) {
    if (sheet != current_) return;
    const Slot slot = *currentSlot_;
    answered_[index(slot)] = currentIdentity_;
    current_ = nullptr;
    currentSlot_.reset();
    currentIdentity_.clear();
    sheet->disconnect(this);
    // This runs inside the dialog's own finished signal, so it must not be deleted at once.
    sheet->deleteLater();
    emit sheetClosed(slot);
    showNext();
}

}  // namespace kavo
