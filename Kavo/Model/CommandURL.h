#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace kavo {

// A command URL of the application's own scheme: kavo://extract?path=...&path=...
// The scheme and host are compared exactly, letter case included, on the raw text:
// QUrl lower-cases both, which would turn "KAVO://EXTRACT" into a command.
struct CommandURL {
    enum class Command {
        Extract,   // into the folder that holds each archive
        Compress,  // open the compression sheet with the items
        Open,      // any other host, or none: extract with the destination from the settings
    };

    Command command = Command::Open;
    QString host;       // as written; empty when the URL has none
    QStringList paths;  // absolute, cleaned, in the order of the query

    // Is `text` a command URL at all (scheme exactly "kavo")?
    static bool matches(QStringView text);

    // nullopt when `text` is not a command URL. The "path" items without a value, with a value
    // that is not an absolute path, or with a NUL byte are dropped; `paths` may end up empty.
    // Accepts text of any length (one compress command carries every selected item).
    static std::optional<CommandURL> parse(QStringView text);

    // The host for log lines: "?" when there is none.
    QString hostForLog() const;
};

}  // namespace kavo
