#pragma once

namespace kavo {

// The main window's rules, as functions of what the model holds.

enum class DetailContent { dropZone, preview };
// The drop zone while the queue is empty and nothing is previewed; the preview otherwise.
DetailContent presentDetailPane(bool hasTasks, bool previewing);

enum class QueueCommand { none, stopAll, clearFinished };
// The toolbar's second button: stop while anything is active, clear while rows remain.
QueueCommand presentQueueCommand(bool hasTasks, bool hasActiveTasks);

}  // namespace kavo
