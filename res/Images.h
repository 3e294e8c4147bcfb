// The program's pictures: header bars, state diagrams and the icon, drawn
// as SVG in res/images/ and rendered at their own pixel size.
#pragma once

#include <array>

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

// The sizes the window icon is rendered at.
inline constexpr std::array<int, 4> kIconSizes = {24, 32, 48, 256};

// The picture res/images/<name>.svg ("type-a-banner", "type-a-states") at
// its own pixel size, for a display of the given pixel ratio. Null when
// there is no such picture.
QPixmap Bitmap(const QString& name, qreal devicePixelRatio = 1.0);

// The icon ("app-icon") rendered at every size of kIconSizes.
QIcon AppIcon();
