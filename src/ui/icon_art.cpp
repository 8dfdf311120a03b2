#include "ui/icon_art.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include "ui/theme.h"

namespace lirra::icon_art {
namespace {

void put16(QByteArray& out, quint16 v) {
  const quint16 le = qToLittleEndian(v);
  out.append(reinterpret_cast<const char*>(&le), 2);
}

void put32(QByteArray& out, quint32 v) {
  const quint32 le = qToLittleEndian(v);
  out.append(reinterpret_cast<const char*>(&le), 4);
}

// A BITMAPINFOHEADER image with straight alpha, bottom-up, followed by its 1-bit AND mask.
QByteArray dib_entry(const QImage& source) {
  const QImage img = source.convertToFormat(QImage::Format_ARGB32);
  const int w = img.width();
  const int h = img.height();
  const int mask_stride = ((w + 31) / 32) * 4;
  QByteArray out;
  put32(out, 40);
  put32(out, static_cast<quint32>(w));
  put32(out, static_cast<quint32>(h * 2));  // colour rows plus mask rows
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);  // BI_RGB
  put32(out, static_cast<quint32>(w * h * 4 + mask_stride * h));
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (int y = h - 1; y >= 0; --y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      const QRgb px = line[x];
      out.append(static_cast<char>(qBlue(px)));
      out.append(static_cast<char>(qGreen(px)));
      out.append(static_cast<char>(qRed(px)));
      out.append(static_cast<char>(qAlpha(px)));
    }
  }
  for (int y = h - 1; y >= 0; --y) {
    QByteArray row(mask_stride, '\0');
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      if (qAlpha(line[x]) == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    }
    out.append(row);
  }
  return out;
}

QByteArray png_entry(const QImage& img) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "PNG");
  return out;
}

}  // namespace

QImage render(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal u = size / 64.0;

  // Rounded violet tile.
  const QRectF tile(1.5 * u, 1.5 * u, 61 * u, 61 * u);
  QLinearGradient fill(tile.topLeft(), tile.bottomRight());
  fill.setColorAt(0.0, QColor(0xA7, 0x84, 0xFA));
  fill.setColorAt(0.55, theme::color(theme::IRIS));
  fill.setColorAt(1.0, QColor(0x5B, 0x21, 0xB6));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(tile, 14 * u, 14 * u);

  // The "l": a tall stroke whose foot curls to the right.
  QPainterPath ell;
  ell.moveTo(21 * u, 13 * u);
  ell.lineTo(21 * u, 42 * u);
  ell.cubicTo(21 * u, 49 * u, 25 * u, 51 * u, 30 * u, 50 * u);
  const qreal stroke = std::max(1.6, 7.0 * u);
  p.setPen(
      QPen(theme::color(theme::ON_ACCENT), stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(ell);

  // Two sound waves leaving the letter; a single one at the smallest sizes.
  const QPointF centre(30 * u, 31 * u);
  const qreal wave = std::max(1.4, 4.6 * u);
  p.setPen(QPen(theme::color(theme::AQUA), wave, Qt::SolidLine, Qt::RoundCap));
  const qreal radii[] = {10 * u, 19 * u};
  const int count = size < 20 ? 1 : 2;
  for (int i = 0; i < count; ++i) {
    const qreal r = radii[size < 20 ? 1 : i];
    const QRectF arc(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    p.drawArc(arc, -48 * 16, 96 * 16);
  }
  p.end();
  return img.convertToFormat(QImage::Format_ARGB32);
}

QImage render_chevron(int size, bool enabled) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QColor ink = theme::color(theme::ON_ACCENT);
  if (!enabled) ink.setAlphaF(0.45f);
  const qreal u = size / 12.0;
  p.setPen(QPen(ink, 1.8 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath path;
  path.moveTo(2.5 * u, 4.5 * u);
  path.lineTo(6 * u, 8 * u);
  path.lineTo(9.5 * u, 4.5 * u);
  p.drawPath(path);
  p.end();
  return img.convertToFormat(QImage::Format_ARGB32);
}

QByteArray encode_ico(const std::vector<QImage>& images) {
  std::vector<QByteArray> entries;
  entries.reserve(images.size());
  for (const QImage& img : images) {
    entries.push_back(img.width() >= 256 ? png_entry(img) : dib_entry(img));
  }
  QByteArray out;
  put16(out, 0);
  put16(out, 1);  // icon
  put16(out, static_cast<quint16>(images.size()));
  quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const QImage& img = images[i];
    out.append(static_cast<char>(img.width() >= 256 ? 0 : img.width()));
    out.append(static_cast<char>(img.height() >= 256 ? 0 : img.height()));
    out.append('\0');  // no palette
    out.append('\0');
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<quint32>(entries[i].size()));
    put32(out, offset);
    offset += static_cast<quint32>(entries[i].size());
  }
  for (const QByteArray& entry : entries) out.append(entry);
  return out;
}

}  // namespace lirra::icon_art
