/*
 * Turns the hover state into the icon, title and flags that the drop zone shows, and supplies its
 * hint rows; neither function keeps state.
 */
#include "DropZonePresenter.h"

#include "UserTexts.h"

namespace kavo {

DropZonePresentation presentDropZone(bool hovering) {
    // While hovering, the hints give way to the emphasis.
    if (hovering) return {QStringLiteral("drop-active"), QStringLiteral("松手就开始"), false, true};
    return {QStringLiteral("drop"), QStringLiteral("把压缩包拖进来"), true, false};
}

QList<DropZoneHint> dropZoneHints() {
    return {
        {QStringLiteral("hint-click"), QString::fromUtf8(texts::dropZoneFileManagerHint)},
        {QStringLiteral("hint-tap"), QStringLiteral("双击压缩包，或设成压缩包的默认打开方式")},
        {QStringLiteral("hint-check"), QStringLiteral("自动还原 Windows 中文名，清掉 __MACOSX")},
    };
}

}  // namespace kavo
