/*
 * Decides the detail pane's content and the toolbar's queue command from plain flags; active tasks
 * take precedence over remaining rows.
 */
#include "MainWindowPresenter.h"

namespace kavo {

DetailContent presentDetailPane(bool hasTasks, bool previewing) {
    return hasTasks || previewing ? DetailContent::preview : DetailContent::dropZone;
}

QueueCommand presentQueueCommand(bool hasTasks, bool hasActiveTasks) {
    if (hasActiveTasks) return QueueCommand::stopAll;
    return hasTasks ? QueueCommand::clearFinished : QueueCommand::none;
}

}  // namespace kavo
