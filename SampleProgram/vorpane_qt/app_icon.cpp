#include "app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vorpane {
namespace {

QPixmap drawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size / 32.0;
  painter.setPen(QPen(QColor(40, 40, 48), 1.5 * s));
  painter.setBrush(QColor(20, 60, 40));
  painter.drawRoundedRect(QRectF(1.5 * s, 3.5 * s, 29 * s, 25 * s), 3 * s, 3 * s);
  QPainterPath trace;
  trace.moveTo(4 * s, 20 * s);
  trace.lineTo(9 * s, 20 * s);
  trace.lineTo(12 * s, 8 * s);
  trace.lineTo(16 * s, 24 * s);
  trace.lineTo(19 * s, 14 * s);
  trace.lineTo(22 * s, 14 * s);
  trace.lineTo(24 * s, 18 * s);
  trace.lineTo(28 * s, 18 * s);
  painter.setPen(QPen(QColor(90, 240, 120), 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(trace);
  return pixmap;
}

}  // namespace

QIcon appIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) icon.addPixmap(drawIcon(size));
  return icon;
}

}  // namespace vorpane
