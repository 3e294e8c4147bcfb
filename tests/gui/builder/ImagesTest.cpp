// The pictures render at their own pixel size with something drawn on them.
#include <set>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "Images.h"
#include <gtest/gtest.h>

namespace {

// Distinct colours of an image: a blank or one-colour picture has one.
std::size_t Colours(const QImage& image) {
    // Each pixel's full QRgb, alpha included, goes into the set, so the count covers every pixel
    // of the image.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            colours.insert(image.pixel(x, y));
        }
    }
    return colours.size();
}

// The thresholds are loose so that anti-aliased and shaded pixels still count as the colour.
bool IsBlue(QRgb c) {
    return qBlue(c) > 120 && qRed(c) < 60 && qGreen(c) < 120;
}
bool IsYellow(QRgb c) {
    return qRed(c) > 200 && qGreen(c) > 180 && qBlue(c) < 80;
}
bool IsWhite(QRgb c) {
    return qRed(c) > 230 && qGreen(c) > 230 && qBlue(c) > 230;
}

TEST(Images, HeaderBarsAreBlueWithAWhiteCaptionThenYellow) {
    struct Bar {
        const char* name;
        QSize size;
    };
    const Bar bars[] = {{"type-a-banner", {626, 30}},
                        {"type-b-banner", {627, 30}},
                        {"iso15693-banner", {819, 30}},
                        {"mifare-classic-banner", {819, 30}},
                        {"advanced-banner", {819, 30}}};
    for (const Bar& bar : bars) {
        SCOPED_TRACE(bar.name);
        const QImage image = Bitmap(bar.name).toImage();
        ASSERT_EQ(image.size(), bar.size);
        // Pixels up to x 398 must be blue and from x 401 to the bar's last column yellow, across
        // all 30 rows.
        EXPECT_TRUE(IsBlue(image.pixel(2, 2)));
        EXPECT_TRUE(IsBlue(image.pixel(398, 27)));
        EXPECT_TRUE(IsYellow(image.pixel(401, 2)));
        EXPECT_TRUE(IsYellow(image.pixel(bar.size.width() - 1, 29)));
        // White is counted only in the first 400 columns, where the blue band is.
        int white = 0;  // the caption, in the blue band
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 400; ++x) {
                white += IsWhite(image.pixel(x, y)) ? 1 : 0;
            }
        }
        EXPECT_GT(white, 60) << "no caption drawn";
    }
}

TEST(Images, StateDiagramsAreDrawnAtTheirSize) {
    struct Diagram {
        const char* name;
        QSize size;
    };
    for (const Diagram& d :
         {Diagram{"type-a-states", {300, 267}}, Diagram{"type-b-states", {301, 266}}}) {
        SCOPED_TRACE(d.name);
        const QImage image = Bitmap(d.name).toImage();
        ASSERT_EQ(image.size(), d.size);
        EXPECT_GT(Colours(image), 20u) << "boxes, arrows and labels";
        int ink = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Ink is any pixel that is not white.
                ink += IsWhite(image.pixel(x, y)) ? 0 : 1;
            }
        }
        // Neither blank nor a filled block.
        EXPECT_GT(ink, image.width() * image.height() / 20);
        // For 300 by 267 = 80100 pixels, the ink must lie between 4005 and 40050.
        EXPECT_LT(ink, image.width() * image.height() / 2);
    }
}

TEST(Images, RenderSharplyOnHighDensityScreens) {
    // The second argument is the device pixel ratio: at 2.0 a 300 by 267 picture has 600 by 534
    // physical pixels.
    const QPixmap pixmap = Bitmap("type-a-states", 2.0);
    EXPECT_EQ(pixmap.size(), QSize(600, 534));
    EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(300, 267));
}

TEST(Images, UnknownImagesAreNull) {
    EXPECT_TRUE(Bitmap("type-c-banner").isNull());
    EXPECT_TRUE(Bitmap("").isNull());
    // A ratio of zero gives a null pixmap, as an unknown name does.
    EXPECT_TRUE(Bitmap("type-a-banner", 0.0).isNull());
}

TEST(Images, TheIconComesAtEveryWindowIconSize) {
    const QIcon icon = AppIcon();
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (const int size : kIconSizes) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(sizes.contains(QSize(size, size)));
        const QImage image = icon.pixmap(size, size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // The corner pixel stays transparent, and a probe at one-eighth of the width and half of
        // the height must be blue, at every size listed in kIconSizes.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "rounded corners stay clear";
        EXPECT_TRUE(IsBlue(image.pixel(size / 8, size / 2)));
        EXPECT_GT(Colours(image), 3u);
    }
}

}  // namespace
