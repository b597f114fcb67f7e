#pragma once

#include <QString>
#include <QUuid>

#include <filesystem>
#include <optional>

namespace kavo {

// One row of the task list: an extraction or a compression.
struct UITask {
    enum class Kind { extract, compress };

    enum class Status { queued, waitingForChoice, running, needsPassword, done, cancelled, failed };

    struct State {
        Status status = Status::queued;
        QString failureText;  // the user text, for `failed` only

        static State queued() { return {Status::queued, {}}; }
        static State waitingForChoice() { return {Status::waitingForChoice, {}}; }
        static State running() { return {Status::running, {}}; }
        static State needsPassword() { return {Status::needsPassword, {}}; }
        static State done() { return {Status::done, {}}; }
        static State cancelled() { return {Status::cancelled, {}}; }
        static State failed(QString text) { return {Status::failed, std::move(text)}; }

        // Queued, waiting for a choice, running or waiting for a password.
        bool isActive() const {
            return status == Status::queued || status == Status::waitingForChoice || status == Status::running ||
                   status == Status::needsPassword;
        }
        bool operator==(const State&) const = default;
    };

    QUuid id;
    Kind kind = Kind::extract;
    QString label;  // extraction: the archive's file name; compression: the written archive's
    std::optional<std::filesystem::path> sourceURL;  // the archive (compression: the written one)
    std::optional<std::filesystem::path> outputURL;  // destination folder, or the written archive
    State state;
    double fraction = 0;  // completed / total bytes of the last progress event, not clamped
    std::optional<QString> currentEntry;
    bool needsFolderAccess = false;  // failed because nothing answered for a long time

    bool isActive() const { return state.isActive(); }
    bool operator==(const UITask&) const = default;
};

}  // namespace kavo
