/*
 * Checks the way from a file manager's drop to the paths handed to the drop handler. A table feeds
 * raw text/uri-list bytes to droppedLocalFiles, one test pins what the presenter shows with and
 * without hover, and a fixture sends drag events to a real DropZoneView. The view calls its
 * handler only after the drop event has returned, so a test has to run the event loop before it
 * looks at what was received.
 */
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "DropZonePresenter.h"
#include "DropZoneView.h"
#include "FileDrop.h"
#include "ViewStyle.h"
#include "ViewsTestApp.h"

namespace kavo {
namespace {

struct DropCase {
    const char* name;
    QByteArray uriList;              // the text/uri-list a file manager sends
    std::vector<std::string> files;  // what reaches the model
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of DropCase.
// Failures then show the case's name instead of the struct's raw bytes.
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class DroppedFilesTest : public ::testing::TestWithParam<DropCase> {};

TEST_P(DroppedFilesTest, KeepsOnlyLocalFilesInOrder) {
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"), GetParam().uriList);
    std::vector<std::string> files;
    // Compares the path's native bytes. A detour through QString would replace bytes that are not
    // UTF-8, and the %B2%E2%CA%D4 case has to come out as exactly those four bytes.
    for (const auto& file : droppedLocalFiles(&mime)) files.push_back(file.native());
    EXPECT_EQ(files, GetParam().files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DroppedFilesTest,
    ::testing::Values(
        DropCase{"ThreeArchives", "file:///home/u/a.zip\r\nfile:///home/u/b.7z\r\nfile:///home/u/c.rar\r\n",
                 {"/home/u/a.zip", "/home/u/b.7z", "/home/u/c.rar"}},
        DropCase{"AFolder", "file:///home/u/Photos/\r\n", {"/home/u/Photos/"}},
        DropCase{"EncodedNames", "file:///home/u/a%20%231.zip\r\nfile:///home/u/%E7%85%A7%E7%89%87.zip\r\n",
                 {"/home/u/a #1.zip", "/home/u/照片.zip"}},
        DropCase{"ANameThatIsNotUtf8KeepsItsBytes", "file:///mnt/usb/%B2%E2%CA%D4.zip\r\n",
                 {"/mnt/usb/\xB2\xE2\xCA\xD4.zip"}},
        DropCase{"RemoteUrlsAreLeftOut",
                 "https://example.org/a.zip\r\nsftp://host/b.zip\r\nfile://otherhost/c.zip\r\nfile:///d.zip\r\n",
                 {"/d.zip"}},
        DropCase{"LocalhostCounts", "file://localhost/tmp/e.zip\r\n", {"/tmp/e.zip"}},
        DropCase{"NothingUsable", "https://example.org/a.zip\r\n", {}},
        DropCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DropZonePresenter, HoverChangesIconTitleAndHints) {
    EXPECT_EQ(presentDropZone(false), (DropZonePresentation{"drop", "把压缩包拖进来", true, false}));
    EXPECT_EQ(presentDropZone(true), (DropZonePresentation{"drop-active", "松手就开始", false, true}));
    const auto hints = dropZoneHints();
    // Asserted, not expected, because the next lines index up to hints[2].
    ASSERT_EQ(hints.size(), 3);
    EXPECT_EQ(hints[0].text, "在文件管理器里右键 → 用 kavo 解压");
    EXPECT_EQ(hints[1].text, "双击压缩包，或设成压缩包的默认打开方式");
    EXPECT_EQ(hints[2].text, "自动还原 Windows 中文名，清掉 __MACOSX");
    // The hints' icon names are compared with no literal here, so this lookup is what catches a
    // name without an icon.
    for (const auto& hint : hints) EXPECT_TRUE(style::hasIcon(hint.iconName)) << hint.iconName.toStdString();
    EXPECT_TRUE(style::hasIcon(presentDropZone(false).iconName));
    EXPECT_TRUE(style::hasIcon(presentDropZone(true).iconName));
}

// Synthetic drags through the widget's own event handling.
class DropZoneWiring : public ::testing::Test {
protected:
    void SetUp() override {
        // Each handler call becomes one entry, so the outer size counts calls and each inner
        // vector holds the files of one drop.
        view = std::make_unique<DropZoneView>([this](auto files) { received.push_back(std::move(files)); });
        view->resize(500, 400);
        view->show();
    }
    // Delivers one drag event synchronously. The mime data dies when this returns, yet the handler
    // runs later, so the view has to take the paths out while it handles the drop. Types other
    // than DragEnter and Drop send nothing and leave accepted as it was.
    void send(QEvent::Type type, const QByteArray& uriList) {
        QMimeData mime;
        mime.setData(QStringLiteral("text/uri-list"), uriList);
        // The centre of the 500 by 400 view.
        const QPoint at(250, 200);
        if (type == QEvent::DragEnter) {
            QDragEnterEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(view.get(), &event);
            accepted = event.isAccepted();
        } else if (type == QEvent::Drop) {
            QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(view.get(), &event);
            accepted = event.isAccepted();
        }
    }

    std::unique_ptr<DropZoneView> view;
    std::vector<std::vector<std::filesystem::path>> received;
    bool accepted = false;
};

TEST_F(DropZoneWiring, ADropOfFilesReachesTheHandlerOnceAfterTheDrop) {
    send(QEvent::DragEnter, "file:///a.zip\r\nfile:///b.zip\r\n");
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(view->hovering());
    send(QEvent::Drop, "file:///a.zip\r\nfile:///b.zip\r\n");
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(view->hovering());
    EXPECT_TRUE(received.empty()) << "the model call waits until the drop is answered";
    ASSERT_TRUE(test::processEventsUntil([&] { return !received.empty(); }));
    // Two URLs in one drop have to make one call with two paths, not two calls.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (std::vector<std::filesystem::path>{"/a.zip", "/b.zip"}));
}

TEST_F(DropZoneWiring, ADragOfRemoteUrlsIsRefusedWithoutHover) {
    send(QEvent::DragEnter, "https://example.org/a.zip\r\n");
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(view->hovering());
    send(QEvent::Drop, "https://example.org/a.zip\r\n");
    // Gives a deferred handler call the chance to arrive; without it the check below would pass
    // even if the drop had been taken.
    test::drainEvents();
    EXPECT_TRUE(received.empty());
}

TEST_F(DropZoneWiring, HoverEndsWhenTheDragLeavesOrTheViewIsHidden) {
    send(QEvent::DragEnter, "file:///a.zip\r\n");
    ASSERT_TRUE(view->hovering());
    // A leave event carries neither position nor mime data, so it does not go through send().
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(view.get(), &leave);
    EXPECT_FALSE(view->hovering());

    send(QEvent::DragEnter, "file:///a.zip\r\n");
    ASSERT_TRUE(view->hovering());
    view->hide();  // the queue got a row while the drag was over the zone
    EXPECT_FALSE(view->hovering());
    // Showing the view again must not bring the old hover back.
    view->show();
    EXPECT_FALSE(view->hovering());
}

}  // namespace
}  // namespace kavo
