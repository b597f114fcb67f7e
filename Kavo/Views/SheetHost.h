#pragma once

#include <QObject>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <optional>


class QWidget;

namespace kavo {

// Shows the window's questions one at a time, each as a window-modal dialog opened with
// open() (never exec(), so the model keeps running while a question waits).
//
// Each kind of question has a slot. A slot's owner offers the question the model holds
// (with the identity of that question and a factory for its dialog) and withdraws it when
// the model no longer holds it. While one dialog is open, other offers wait; when it goes,
// the waiting question of the highest priority opens: password, preview password,
// conflict, compression.
//
// - An offer with a new identity for the open slot replaces the open dialog.
// - A withdrawal closes the slot's dialog with done(closedByModel): a sheet keeps the user's
//   cancel in reject() (which Escape and the window's close button call) and in its buttons,
//   never in the finished()/rejected() signals, so a close the model asked for is never
//   taken for the user's answer.
// - When the user closes a dialog, the host remembers that identity as answered and does not
//   show it again until the model withdraws it or offers another one (the model clears a
//   question after it has handled the answer, which may come a moment later).
class SheetHost : public QObject {
    Q_OBJECT
public:
    enum class Slot { password, previewPassword, conflict, compression };
    static constexpr int slotCount = 4;
    // The result code of a dialog that the host closed because the model withdrew it.
    static constexpr int closedByModel = 0x4b56;

    using Factory = std::function<QDialog*(QWidget* window)>;

    explicit SheetHost(QWidget* window);
    ~SheetHost() override;

    void offer(Slot slot, const QString& identity, Factory factory);
    void withdraw(Slot slot);

    // Keeps a slot in step with the model: each time `sender` emits `changed` (and once now)
    // offers what `question` returns, or withdraws the slot when it returns nothing.
    struct Question {
        QString identity;
        Factory factory;
    };
    template <class Sender, class Signal>
    void follow(Slot slot, const Sender* sender, Signal changed, std::function<std::optional<Question>()> question) {
        auto update = [this, slot, question = std::move(question)] {
            if (auto asked = question()) {
                offer(slot, asked->identity, std::move(asked->factory));
            } else {
                withdraw(slot);
            }
        };
        connect(sender, changed, this, update);
        update();
    }

    QDialog* currentSheet() const { return current_; }
    std::optional<Slot> currentSlot() const;
    QString currentIdentity() const { return currentIdentity_; }

signals:
    void sheetOpened(kavo::SheetHost::Slot slot, QDialog* sheet);
    void sheetClosed(kavo::SheetHost::Slot slot);

private:
    static std::size_t index(Slot slot) { return static_cast<std::size_t>(slot); }

    void closeCurrent();
    void showNext();
    void userClosed(QDialog* sheet);

    QWidget* window_;
    std::array<std::optional<Question>, slotCount> waiting_;
    std::array<std::optional<QString>, slotCount> answered_;
    QPointer<QDialog> current_;
    std::optional<Slot> currentSlot_;
    QString currentIdentity_;
};

}  // namespace kavo
