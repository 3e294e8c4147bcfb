/*
 * Turns the SVG pictures under :/images/ into pixmaps. Bitmap and AppIcon each open a QSvgRenderer
 * on the resource path and hand it to Render, which draws it into a transparent, antialiased
 * pixmap. Bitmap gives a null pixmap for a missing picture or a ratio of zero or less.
 */
#include "Images.h"

#include <cmath>

#include <QPainter>
#include <QString>
#include <QSvgRenderer>

namespace {

QString ImagePath(const QString& name) {
    return QStringLiteral(":/images/%1.svg").arg(name);
}

// The pixmap gets size times ratio device pixels, rounded, and keeps the ratio, so Qt shows it at
// `size`: 100x40 at ratio 1.5 becomes 150x60 pixels.
QPixmap Render(QSvgRenderer& renderer, QSize size, qreal ratio) {
    const QSize pixels(static_cast<int>(std::lround(size.width() * ratio)),
                       static_cast<int>(std::lround(size.height() * ratio)));
    QPixmap pixmap(pixels);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

}  // namespace

QPixmap Bitmap(const QString& name, qreal devicePixelRatio) {
    QSvgRenderer renderer(ImagePath(name));
    if (!renderer.isValid() || devicePixelRatio <= 0) {
        return {};
    }
    return Render(renderer, renderer.defaultSize(), devicePixelRatio);
}

QIcon AppIcon() {
    QSvgRenderer renderer(ImagePath(QStringLiteral("app-icon")));
    QIcon icon;
    if (!renderer.isValid()) {
        return icon;
    }
    for (const int size : kIconSizes) {
        icon.addPixmap(Render(renderer, QSize(size, size), 1.0));
    }
    return icon;
}
