#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

namespace {

// The icon as desktops draw it: a valid SVG that paints its middle and leaves its corners clear.
TEST(Icon, RendersAtTheSizesOfTheDesktop) {
    QSvgRenderer renderer(QStringLiteral(KAVO_ICON));
    ASSERT_TRUE(renderer.isValid());
    for (const int size : {16, 48, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        EXPECT_GT(qAlpha(image.pixel(size / 2, size * 3 / 4)), 200) << size;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
    }
}

}  // namespace
