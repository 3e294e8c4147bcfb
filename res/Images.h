// The program's pictures: header bars, state diagrams and the icon, drawn
// as SVG in res/images/ and rendered at their own pixel size.
#pragma once

#include <array>

#include <QIcon>
#include <QPixmap>
#include <QSize>

// The sizes the window icon is rendered at.
inline constexpr std::array<int, 4> kIconSizes = {24, 32, 48, 256};

// Image `id` (130 to 135, 137) at its own pixel size, for a display of the
// given pixel ratio. Null when there is no such image.
QPixmap Bitmap(int id, qreal devicePixelRatio = 1.0);

// Icon 128 rendered at every size of kIconSizes.
QIcon AppIcon();
