#include "ui/theme.h"

#include "ui/input_policy.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <utility>

namespace lirra::theme {
namespace {

constexpr int FONT_PX = 13;
constexpr int INDICATOR_PX = 18;
constexpr qreal CHECK_RADIUS = 4;

// Check boxes and radio buttons drawn in the accent colours. Everything else is Fusion styled
// by the style sheet; the sheet cannot draw a check mark without an image file.
class LirraStyle : public QProxyStyle {
 public:
  LirraStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    switch (metric) {
      case PM_IndicatorWidth:
      case PM_IndicatorHeight:
      case PM_ExclusiveIndicatorWidth:
      case PM_ExclusiveIndicatorHeight:
        return INDICATOR_PX;
      default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }

  // A click on a slider's track moves the knob there, as users of the volume sliders expect.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_IndicatorCheckBox) {
      draw_check(option, painter);
    } else if (element == PE_IndicatorRadioButton) {
      draw_radio(option, painter);
    } else {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
  }

 private:
  static QColor accent(const QStyleOption* option) {
    QColor c = color((option->state & State_MouseOver) ? IRIS_HI : IRIS);
    if (!(option->state & State_Enabled)) c.setAlphaF(0.45f);
    return c;
  }

  static void draw_check(const QStyleOption* option, QPainter* painter) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
    const QColor fill = accent(option);
    const bool on = option->state & (State_On | State_NoChange);
    if (on) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(fill);
    } else {
      painter->setPen(QPen(fill, 2));
      painter->setBrush(Qt::NoBrush);
    }
    // A square with rounded corners: a radius near half the side would read as a radio button.
    painter->drawRoundedRect(box.adjusted(on ? 0 : 1, on ? 0 : 1, on ? 0 : -1, on ? 0 : -1),
                             CHECK_RADIUS, CHECK_RADIUS);
    if (option->state & State_On) {
      QPen mark(color(ON_ACCENT), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      painter->setPen(mark);
      const qreal w = box.width();
      const qreal h = box.height();
      QPainterPath path;
      path.moveTo(box.left() + w * 0.25, box.top() + h * 0.52);
      path.lineTo(box.left() + w * 0.43, box.top() + h * 0.70);
      path.lineTo(box.left() + w * 0.76, box.top() + h * 0.32);
      painter->drawPath(path);
    } else if (option->state & State_NoChange) {
      painter->setPen(QPen(color(ON_ACCENT), 2.2, Qt::SolidLine, Qt::RoundCap));
      painter->drawLine(QPointF(box.left() + box.width() * 0.28, box.center().y()),
                        QPointF(box.right() - box.width() * 0.28, box.center().y()));
    }
    painter->restore();
  }

  static void draw_radio(const QStyleOption* option, QPainter* painter) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
    const QColor fill = accent(option);
    if (option->state & State_On) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(fill);
      painter->drawEllipse(box);
      painter->setBrush(color(ON_ACCENT));
      const qreal inset = box.width() * 0.32;
      painter->drawEllipse(box.adjusted(inset, inset, -inset, -inset));
    } else {
      painter->setPen(QPen(fill, 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawEllipse(box.adjusted(1, 1, -1, -1));
    }
    painter->restore();
  }
};

QPalette dark_palette() {
  QPalette p;
  const auto set = [&p](QPalette::ColorRole role, const char* hex) {
    p.setColor(QPalette::All, role, color(hex));
  };
  set(QPalette::Window, INK);
  set(QPalette::WindowText, TEXT);
  set(QPalette::Base, INPUT_BG);
  set(QPalette::AlternateBase, SURFACE);
  set(QPalette::Text, TEXT);
  set(QPalette::Button, SURFACE_HI);
  set(QPalette::ButtonText, TEXT);
  set(QPalette::BrightText, ON_ACCENT);
  set(QPalette::Highlight, IRIS);
  set(QPalette::HighlightedText, ON_ACCENT);
  set(QPalette::PlaceholderText, MUTED);
  set(QPalette::ToolTipBase, SURFACE_HI);
  set(QPalette::ToolTipText, TEXT);
  set(QPalette::Link, AQUA);
  set(QPalette::LinkVisited, AQUA);
  set(QPalette::Light, NEUTRAL_HOVER);
  set(QPalette::Midlight, SURFACE_HI);
  set(QPalette::Mid, BORDER);
  set(QPalette::Dark, INPUT_BG);
  set(QPalette::Shadow, "#000000");
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, color(MUTED).darker(130));
  }
  return p;
}

// The sheet is written with @NAME placeholders for palette names.
constexpr const char* SHEET = R"QSS(
QWidget { color: @TEXT; }
QToolTip { background: @SURFACE_HI; color: @TEXT; border: 1px solid @BORDER; padding: 4px; }

QFrame[card="true"] { background: @SURFACE; border: 0px solid @BORDER; border-radius: 10px; }
QFrame[card="nested"] { background: @SURFACE_HI; border: 0px solid @BORDER; border-radius: 10px; }

QPushButton {
  background: @IRIS; color: @ON_ACCENT; border: 0px solid @BORDER; border-radius: 8px;
  padding: 6px 10px;
}
QPushButton:hover { background: @IRIS_HI; }
QPushButton:pressed { background: @IRIS_HI; }
QPushButton:disabled { background: #4B3A7A; color: #A9A3BF; }
QPushButton[tone="neutral"] { background: @NEUTRAL; border: 1px solid @OUTLINE; }
QPushButton[tone="neutral"]:hover { background: @NEUTRAL_HOVER; border-color: @OUTLINE_HOVER; }
QPushButton[tone="gray"] { background: @GRAY30; }
QPushButton[tone="gray"]:hover { background: #5C5C5C; }
QPushButton[tone="delete"] { background: @DELETE_FILL; }
QPushButton[tone="delete"]:hover { background: #8F3838; }
QPushButton[tone="image"] { background: @IMAGE_SET_FILL; }
QPushButton[tone="image"]:hover { background: #467F46; }
QPushButton[tone="muted"] { background: @DANGER_DIM; }
QPushButton[tone="muted"]:hover { background: #9C3737; }
QPushButton[tone="banner"] { background: transparent; color: @AQUA; font-weight: bold; }
QPushButton[tone="banner"]:hover { background: @SURFACE_HI; }
QPushButton[tone="neutral"]:disabled, QPushButton[tone="gray"]:disabled { background: @NEUTRAL; }

QFrame[segmented="true"] {
  background: @SURFACE; border: 2px solid @SURFACE; border-radius: 8px;
}
QPushButton[segment="true"] {
  background: @SURFACE; color: @ON_ACCENT; border: 2px solid @SURFACE; border-radius: 8px;
  padding: 6px 12px;
}
QPushButton[segment="true"]:hover { background: @SURFACE_HI; }
QPushButton[segment="true"]:checked { background: @IRIS; border-color: @IRIS; }
QPushButton[segment="true"]:checked:hover { background: @IRIS_HI; border-color: @IRIS_HI; }

QLabel { color: @TEXT; background: transparent; }
QLabel[tone="gray70"] { color: @GRAY70; }
QLabel[tone="gray60"] { color: @GRAY60; }
QLabel[tone="muted"] { color: @MUTED; }
QLabel[tone="title"] { font-weight: bold; }
QLabel[tone="wordmark"] { color: @IRIS; font-weight: bold; font-size: 24px; }
QLabel[tone="tagline"] { color: @MUTED; font-size: 12px; }
QLabel[tone="rule"] { background: @ACCENT_LINE; border-radius: 1px; }

QLineEdit {
  background: @INPUT_BG; color: @TEXT; border: 1px solid @BORDER; border-radius: 8px;
  padding: 4px 8px; selection-background-color: @IRIS; selection-color: @ON_ACCENT;
}
QPlainTextEdit, QTextEdit {
  background: @INPUT_BG; color: @TEXT; border: 1px solid @BORDER; border-radius: 8px;
  padding: 4px; selection-background-color: @IRIS; selection-color: @ON_ACCENT;
}

QCheckBox, QRadioButton { color: @TEXT; background: transparent; spacing: 8px; }

QProgressBar {
  background: @SURFACE_HI; border: 0px; border-radius: 4px; min-height: 8px; max-height: 8px;
  color: transparent; text-align: center;
}
QProgressBar::chunk { background: @IRIS; border-radius: 4px; }

QSlider { background: transparent; min-height: 18px; }
QSlider::groove:horizontal { background: @SURFACE_HI; height: 6px; border-radius: 3px; }
QSlider::sub-page:horizontal { background: @AQUA; height: 6px; border-radius: 3px; }
QSlider::add-page:horizontal { background: @SURFACE_HI; height: 6px; border-radius: 3px; }
QSlider::handle:horizontal {
  background: @IRIS; width: 16px; height: 16px; margin: -5px 0px; border-radius: 8px;
}
QSlider::handle:horizontal:hover { background: @IRIS_HI; }
QFrame[card="nested"] QSlider::add-page:horizontal { background: @BORDER; }
QSlider::sub-page:horizontal:disabled { background: @BORDER; }
QSlider::handle:horizontal:disabled { background: @BORDER; }

QComboBox {
  background: @SURFACE_HI; color: @TEXT; border: 0px solid @BORDER; border-radius: 8px;
  padding: 4px 4px 4px 8px;
}
QComboBox:editable { background: @INPUT_BG; border: 1px solid @BORDER; }
QComboBox:disabled { color: @MUTED; }
QComboBox::drop-down {
  subcontrol-origin: border; subcontrol-position: top right; width: 22px; border: 0px;
  background: @IRIS; border-top-right-radius: 8px; border-bottom-right-radius: 8px;
}
QComboBox::drop-down:hover { background: @IRIS_HI; }
QComboBox::drop-down:disabled { background: #4B3A7A; }
QComboBox::down-arrow { image: url(:/lirra/chevron.png); width: 12px; height: 12px; }
QComboBox::down-arrow:disabled { image: url(:/lirra/chevron-off.png); }
QComboBox QAbstractItemView {
  background: @SURFACE_HI; color: @TEXT; border: 1px solid @BORDER; outline: 0px;
  selection-background-color: @IRIS; selection-color: @ON_ACCENT;
}

QWidget[fill="window"] { background: @INK; }
QWidget[fill="surface"] { background: @SURFACE; }
QWidget[fill="raised"] { background: @SURFACE_HI; }
QScrollArea { border: 0px; }
QScrollBar:vertical { background: transparent; width: 12px; margin: 0px; }
QScrollBar:horizontal { background: transparent; height: 12px; margin: 0px; }
QScrollBar::handle:vertical { background: @SCROLL_THUMB; min-height: 24px; border-radius: 4px; margin: 2px; }
QScrollBar::handle:horizontal { background: @SCROLL_THUMB; min-width: 24px; border-radius: 4px; margin: 2px; }
QScrollBar::handle:hover { background: @SCROLL_THUMB_HOVER; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }

QTabWidget::pane {
  background: @SURFACE; border: 0px; border-radius: 10px; top: -1px; padding: 4px;
}
QTabWidget::tab-bar { alignment: center; }
QTabBar { background: transparent; }
QTabBar::tab {
  background: @SURFACE; color: @ON_ACCENT; border: 2px solid @SURFACE; padding: 5px 14px;
  margin: 0px; min-width: 48px;
}
QTabBar::tab:first { border-top-left-radius: 8px; border-bottom-left-radius: 8px; }
QTabBar::tab:last { border-top-right-radius: 8px; border-bottom-right-radius: 8px; }
QTabBar::tab:!selected:hover { background: @SURFACE_HI; border-color: @SURFACE_HI; }
QTabBar::tab:selected { background: @IRIS; border-color: @IRIS; }
QTabBar::tab:selected:hover { background: @IRIS_HI; border-color: @IRIS_HI; }

QMenu { background: @SURFACE_HI; color: @TEXT; border: 1px solid @BORDER; }
QMenu::item:selected { background: @IRIS; color: @ON_ACCENT; }
QMessageBox, QInputDialog, QDialog { background: @INK; }
)QSS";

QString build_sheet() {
  // Longest names first so that @SURFACE does not eat the start of @SURFACE_HI.
  const std::pair<const char*, const char*> names[] = {
      {"@SCROLL_THUMB_HOVER", SCROLL_THUMB_HOVER},
      {"@SCROLL_THUMB", SCROLL_THUMB},
      {"@OUTLINE_HOVER", OUTLINE_HOVER},
      {"@OUTLINE", OUTLINE},
      {"@IMAGE_SET_FILL", IMAGE_SET_FILL},
      {"@NEUTRAL_HOVER", NEUTRAL_HOVER},
      {"@DELETE_FILL", DELETE_FILL},
      {"@ACCENT_LINE", ACCENT_LINE},
      {"@SURFACE_HI", SURFACE_HI},
      {"@DANGER_DIM", DANGER_DIM},
      {"@ON_ACCENT", ON_ACCENT},
      {"@INPUT_BG", INPUT_BG},
      {"@IRIS_HI", IRIS_HI},
      {"@SURFACE", SURFACE},
      {"@NEUTRAL", NEUTRAL},
      {"@GRAY70", GRAY70},
      {"@GRAY60", GRAY60},
      {"@GRAY30", GRAY30},
      {"@BORDER", BORDER},
      {"@MUTED", MUTED},
      {"@TEXT", TEXT},
      {"@IRIS", IRIS},
      {"@AQUA", AQUA},
      {"@INK", INK},
  };
  QString sheet = QString::fromUtf8(SHEET);
  for (const auto& [name, value] : names) {
    sheet.replace(QString::fromLatin1(name), QString::fromLatin1(value));
  }
  return sheet;
}

}  // namespace

QString style_sheet() {
  static const QString sheet = build_sheet();
  return sheet;
}

QFont default_font() {
  const QString preferred = QStringLiteral("Segoe UI");
  QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  if (QFontDatabase::families().contains(preferred, Qt::CaseInsensitive)) family = preferred;
  QFont font(family);
  font.setPixelSize(FONT_PX);
  font.setWeight(QFont::Normal);
  return font;
}

void apply(QApplication& app) {
  QApplication::setStyle(new LirraStyle);  // the application owns its style
  QApplication::setPalette(dark_palette());
  QApplication::setFont(default_font());
  app.setStyleSheet(style_sheet());
  input_policy::install(app);
}

QColor text_on(const QColor& fill) {
  // Relative luminance (sRGB weights) decides; the threshold sits where both texts read alike.
  const double luminance = 0.2126 * fill.redF() + 0.7152 * fill.greenF() + 0.0722 * fill.blueF();
  return luminance > 0.45 ? QColor(0x10, 0x10, 0x10) : color(ON_ACCENT);
}

void set_tone(QWidget* widget, const char* tone) {
  if (widget->property("tone").toString() == QLatin1String(tone)) return;
  widget->setProperty("tone", QString::fromLatin1(tone));
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

}  // namespace lirra::theme
