#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace kavo {

class Scheduler;
class ScheduledCall;

// Where archives wait that arrive before anyone can take them: each enqueue offers the
// whole list at once and again after 400, 1200 and 2500 ms in turn, while any remain.
// A compression that arrives then is held apart, for the model once it exists; it is never
// offered for extraction. Lives on the main thread.
class OpenRequests : public QObject {
    Q_OBJECT
public:
    using Paths = std::vector<std::filesystem::path>;

    explicit OpenRequests(Scheduler& scheduler, QObject* parent = nullptr);
    ~OpenRequests() override;

    void enqueue(const Paths& paths);
    // Removes every occurrence of each given path; the offers stop once nothing remains.
    void consume(const Paths& paths);
    const Paths& pending() const { return pending_; }

    // The items of a compress command, kept until takeCompression(); a later one replaces them.
    void holdCompression(Paths items);
    std::optional<Paths> takeCompression();

signals:
    // Whoever takes archives consumes what it takes.
    void offered(const Paths& pending);

private:
    void offer();

    Scheduler& scheduler_;
    Paths pending_;
    std::optional<Paths> compression_;
    std::vector<std::unique_ptr<ScheduledCall>> retries_;
    std::vector<std::unique_ptr<ScheduledCall>> retired_;
    std::uint64_t generation_ = 0;
    bool offering_ = false;
};

}  // namespace kavo
