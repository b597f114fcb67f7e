#pragma once

#include <QList>
#include <QString>

namespace kavo {

// What the drop zone shows, with or without a drag of files over it.
struct DropZonePresentation {
    QString iconName;
    QString title;
    bool showsHints = true;
    bool emphasised = false;  // accent colour for the icon and border, primary for the title
    bool operator==(const DropZonePresentation&) const = default;
};
DropZonePresentation presentDropZone(bool hovering);

struct DropZoneHint {
    QString iconName;
    QString text;
    bool operator==(const DropZoneHint&) const = default;
};
// The three usage hints, in order.
QList<DropZoneHint> dropZoneHints();

}  // namespace kavo
