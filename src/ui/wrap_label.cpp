#include "ui/wrap_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

namespace lirra {
namespace {

// Narrower than this a wrapped label reads as a column of letters.
constexpr int MIN_CHARS = 12;
// A label never asks for more width than this, however long its text.
constexpr int MAX_NATURAL = 1200;

}  // namespace

WrapLabel::WrapLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void WrapLabel::set_wrap_width(int pixels) {
  wrap_width_ = std::max(0, pixels);
  cached_width_ = -1;
  updateGeometry();
  update();
}

void WrapLabel::set_max_lines(int lines) {
  max_lines_ = std::max(0, lines);
  cached_width_ = -1;
  updateGeometry();
  update();
}

int WrapLabel::text_width(int width) const {
  const QMargins m = contentsMargins();
  int room = width - m.left() - m.right();
  if (wrap_width_ > 0) room = std::min(room, wrap_width_);
  return std::max(room, 1);
}

const WrapLabel::Lines& WrapLabel::lines_at(int width) const {
  const QString& current = text();
  if (width == cached_width_ && current == cached_text_ && font() == cached_font_) return cached_;
  cached_width_ = width;
  cached_text_ = current;
  cached_font_ = font();
  cached_ = Lines{};
  if (current.isEmpty()) return cached_;

  const int room = text_width(width);
  QString flow = current;
  flow.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(flow, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<std::pair<int, int>> ranges;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(room);
    ranges.emplace_back(line.textStart(), line.textLength());
  }
  layout.endLayout();

  const auto strip = [](QString piece) {
    piece.remove(QChar::LineSeparator);
    while (!piece.isEmpty() && piece.back().isSpace()) piece.chop(1);
    return piece;
  };
  const size_t keep =
      max_lines_ > 0 ? std::min(ranges.size(), static_cast<size_t>(max_lines_)) : ranges.size();
  for (size_t i = 0; i < keep; ++i) {
    cached_.shown << strip(flow.mid(ranges[i].first, ranges[i].second));
  }
  if (keep < ranges.size()) {
    cached_.truncated = true;
    QString rest = flow.mid(ranges[keep - 1].first);
    rest.replace(QChar::LineSeparator, QLatin1Char(' '));
    cached_.shown.back() = fontMetrics().elidedText(rest.simplified(), Qt::ElideRight, room);
  }
  return cached_;
}

int WrapLabel::height_of(const Lines& lines) const {
  const QMargins m = contentsMargins();
  return static_cast<int>(lines.shown.size()) * fontMetrics().lineSpacing() + m.top() + m.bottom();
}

int WrapLabel::heightForWidth(int width) const {
  return height_of(lines_at(width));
}

QSize WrapLabel::sizeHint() const {
  // As wide as the longest line written out, up to the wrap width.
  int natural = 0;
  for (const QString& line : text().split(QLatin1Char('\n'))) {
    natural = std::max(natural, fontMetrics().horizontalAdvance(line));
  }
  if (wrap_width_ > 0) natural = std::min(natural, wrap_width_);
  natural = std::min(natural, MAX_NATURAL);
  const QMargins m = contentsMargins();
  const int width = natural + m.left() + m.right() + 1;
  return {width, heightForWidth(width)};
}

QSize WrapLabel::minimumSizeHint() const {
  const QSize hint = sizeHint();
  const int narrow = fontMetrics().averageCharWidth() * MIN_CHARS;
  const QMargins m = contentsMargins();
  return {std::min(hint.width(), narrow + m.left() + m.right()),
          text().isEmpty() ? 0 : fontMetrics().lineSpacing() + m.top() + m.bottom()};
}

bool WrapLabel::truncated() const {
  return lines_at(width()).truncated;
}

void WrapLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect room = contentsRect();
  const Lines& lines = lines_at(width());
  const int line_h = fontMetrics().lineSpacing();
  const int flags = static_cast<int>(QStyle::visualAlignment(
                        layoutDirection(), alignment() & Qt::AlignHorizontal_Mask)) |
                    Qt::AlignTop;
  QRect line_rect(room.left(), room.top(), room.width(), line_h);
  for (const QString& line : lines.shown) {
    style()->drawItemText(&painter, line_rect, flags, palette(), isEnabled(), line,
                          foregroundRole());
    line_rect.translate(0, line_h);
  }
}

bool WrapLabel::event(QEvent* event) {
  // A shortened text shows whole in a tooltip, unless the label carries a tooltip of its own.
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (truncated()) {
      QToolTip::showText(help->globalPos(), text().left(2000), this);
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QLabel::event(event);
}

}  // namespace lirra
