#pragma once

#include <QString>

namespace kavo {

// Tells the user that a task has finished (a desktop notification in the application).
class TaskNotifier {
public:
    virtual ~TaskNotifier() = default;
    // `label` is the row's label; `success` says whether the task succeeded.
    virtual void notifyFinished(const QString& label, bool success) = 0;
    // Asked once at start-up; the answer is not used.
    virtual void requestAuthorization() {}
};

}  // namespace kavo
