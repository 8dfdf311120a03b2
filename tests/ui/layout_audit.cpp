#include "layout_audit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegion>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <sstream>

#include "ui/elided_label.h"
#include "ui/theme.h"
#include "ui_test_util.h"

namespace lirra::testing {
namespace {

// Room beside the title text in a title bar: the icon and the window buttons.
constexpr int TITLE_BAR_ROOM = 100;

std::string rect_text(const QRect& r) {
  return size_text(r.size()) + "+" + std::to_string(r.x()) + "+" + std::to_string(r.y());
}

// Widgets whose children are Qt's own business: they are checked as one piece.
bool is_leaf(const QWidget* w) {
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLabel*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QProgressBar*>(w) || qobject_cast<const QTabBar*>(w) ||
         qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QAbstractItemView*>(w);
}

std::vector<QWidget*> visible_children(const QWidget* parent) {
  std::vector<QWidget*> out;
  for (QObject* child : parent->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (w && !w->isWindow() && w->isVisible()) out.push_back(w);
  }
  return out;
}

// The smallest size a layout may give the widget (what Qt's layouts honour).
QSize minimum_for(const QWidget* w) {
  const QSizePolicy policy = w->sizePolicy();
  const QSize hint = w->sizeHint();
  const QSize min_hint = w->minimumSizeHint();
  const auto side = [](QSizePolicy::Policy p, int explicit_min, int hint_v, int min_hint_v) {
    if (explicit_min > 0) return explicit_min;
    if (p == QSizePolicy::Ignored) return 0;
    return (p & QSizePolicy::ShrinkFlag) ? min_hint_v : std::max(hint_v, min_hint_v);
  };
  return {side(policy.horizontalPolicy(), w->minimumWidth(), hint.width(), min_hint.width()),
          side(policy.verticalPolicy(), w->minimumHeight(), hint.height(), min_hint.height())};
}

class Auditor {
 public:
  explicit Auditor(QWidget* window) : window_(window), image_(shown_image(window)) {}

  std::vector<std::string> run() {
    check_title();
    walk(window_);
    return std::move(findings_);
  }

 private:
  void add(const QWidget* w, const std::string& what) {
    findings_.push_back(object_path(w) + ": " + what);
  }

  void check_title() {
    const QString title = window_->windowTitle();
    if (title.isEmpty()) return;
    const int needed = window_->fontMetrics().horizontalAdvance(title) + TITLE_BAR_ROOM;
    if (window_->width() < needed) {
      add(window_, "too narrow for its title \"" + title.toStdString() + "\" (" +
                       std::to_string(window_->width()) + " < " + std::to_string(needed) + ")");
    }
  }

  void walk(QWidget* parent) {
    if (auto* area = qobject_cast<QScrollArea*>(parent)) return walk_scroll_area(area);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(parent); area && !is_leaf(parent)) {
      return walk(area->viewport());
    }
    const std::vector<QWidget*> children = visible_children(parent);
    for (QWidget* child : children) {
      check_inside(child, parent->rect());
      check_size(child);
      if (!is_leaf(child)) walk(child);
    }
    check_overlaps(children);
  }

  void walk_scroll_area(QScrollArea* area) {
    check_fill(area);
    QWidget* content = area->widget();
    if (!content || !content->isVisible()) return;
    const QWidget* viewport = area->viewport();
    // The content may run past the viewport only in a direction the area scrolls.
    const QRect c = content->geometry();
    const bool across = area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    const bool down = area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    if (!across && c.width() > viewport->width()) {
      add(content, "is " + std::to_string(c.width()) + " px wide in a viewport of " +
                       std::to_string(viewport->width()) + " px that does not scroll sideways");
    }
    if (!down && c.height() > viewport->height()) {
      add(content, "is " + std::to_string(c.height()) + " px tall in a viewport of " +
                       std::to_string(viewport->height()) + " px that does not scroll");
    }
    check_size(content);
    walk(content);
  }

  void check_inside(const QWidget* child, const QRect& room) {
    const QRect r = child->geometry();
    if (!room.contains(r)) {
      add(child,
          "lies outside its parent (" + rect_text(r) + " in " + size_text(room.size()) + ")");
    }
  }

  void check_overlaps(const std::vector<QWidget*>& siblings) {
    for (size_t i = 0; i < siblings.size(); ++i) {
      for (size_t j = i + 1; j < siblings.size(); ++j) {
        const QRect shared = siblings[i]->geometry() & siblings[j]->geometry();
        if (shared.isEmpty()) continue;
        add(siblings[i],
            "overlaps " + object_path(siblings[j]) + " by " + size_text(shared.size()));
      }
    }
  }

  void check_size(const QWidget* w) {
    const QSize has = w->size();
    if (const auto* label = qobject_cast<const QLabel*>(w)) return check_label(label);
    if (const auto* button = qobject_cast<const QAbstractButton*>(w);
        button && !button->text().isEmpty()) {
      const QSize needs = button->sizeHint();
      if (has.width() < needs.width() || has.height() < needs.height()) {
        add(w, "text \"" + button->text().toStdString() + "\" needs " + size_text(needs) +
                   ", has " + size_text(has));
      }
      return;
    }
    // A control of its own (a container's height for width is its preferred height).
    if (w->hasHeightForWidth() && is_leaf(w)) {
      const int needs = w->heightForWidth(has.width());
      if (needs > has.height()) {
        add(w, "needs " + std::to_string(needs) + " px of height at width " +
                   std::to_string(has.width()) + ", has " + std::to_string(has.height()));
      }
    }
    const QSize least = minimum_for(w);
    if (has.width() < least.width() || (!w->hasHeightForWidth() && has.height() < least.height())) {
      add(w, "squeezed to " + size_text(has) + " below its minimum " + size_text(least));
    }
  }

  void check_label(const QLabel* label) {
    if (label->text().isEmpty()) return;
    const QSize has = label->size();
    if (label->wordWrap()) {
      const int needs = label->heightForWidth(has.width());
      if (needs > has.height()) {
        add(label, "wrapped text needs " + std::to_string(needs) + " px of height at width " +
                       std::to_string(has.width()) + ", has " + std::to_string(has.height()));
      }
      return;
    }
    const QSize needs = label->sizeHint();
    if (has.height() < std::min(needs.height(), label->fontMetrics().height())) {
      add(label, "text is cut at top or bottom (needs " + std::to_string(needs.height()) +
                     " px of height, has " + std::to_string(has.height()) + ")");
    }
    const bool elides =
        qobject_cast<const ElidedLabel*>(label) && label->toolTip() == label->text();
    if (elides) {
      if (has.width() < label->minimumSizeHint().width()) {
        add(label, "elided to " + std::to_string(has.width()) + " px, below the " +
                       std::to_string(label->minimumSizeHint().width()) +
                       " px that tell two names apart");
      }
      return;
    }
    if (has.width() < needs.width()) {
      add(label, "text \"" + label->text().left(80).toStdString() + "\" needs " +
                     std::to_string(needs.width()) + " px, has " + std::to_string(has.width()));
    }
  }

  // The part of a scroll area's viewport that no painting widget covers must show the theme
  // fill the area sits on (a list must not show black or a stale picture where no row is).
  void check_fill(QScrollArea* area) {
    QWidget* viewport = area->viewport();
    if (!viewport->isVisible() || image_.isNull()) return;
    const QPoint origin = viewport->mapTo(window_, QPoint(0, 0));
    QRegion empty(QRect(origin, viewport->size()));
    // Only what shows: a list inside a scrolled page is cut by the page's own viewport.
    for (const QWidget* up = viewport->parentWidget(); up && up != window_;
         up = up->parentWidget()) {
      empty &= QRegion(QRect(up->mapTo(window_, QPoint(0, 0)), up->size()));
    }
    empty &= QRegion(window_->rect());
    for (QWidget* w : viewport->findChildren<QWidget*>()) {
      if (!w->isVisible() || w == area->widget()) continue;
      const bool bare_container = QLatin1String(w->metaObject()->className()) == "QWidget" &&
                                  !w->testAttribute(Qt::WA_StyledBackground) &&
                                  !w->autoFillBackground();
      if (bare_container) continue;
      empty -= QRegion(QRect(w->mapTo(window_, QPoint(0, 0)), w->size()));
    }
    const QColor expected = expected_fill(area);
    const qreal dpr = image_.devicePixelRatio();
    int checked = 0;
    for (const QRect& r : empty) {
      if (r.width() < 3 || r.height() < 3) continue;
      for (const QPoint p :
           {r.center(), r.topLeft() + QPoint(1, 1), r.bottomRight() - QPoint(1, 1)}) {
        const QColor shown =
            image_.pixelColor(static_cast<int>(p.x() * dpr), static_cast<int>(p.y() * dpr));
        if (!same_rgb(shown, expected)) {
          add(viewport, "shows " + shown.name().toStdString() + " at " + std::to_string(p.x()) +
                            "," + std::to_string(p.y()) + " where the theme fill is " +
                            expected.name().toStdString());
          return;
        }
      }
      if (++checked >= 8) return;
    }
  }

  QWidget* window_;
  QImage image_;
  std::vector<std::string> findings_;
};

}  // namespace

std::string size_text(const QSize& size) {
  return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

std::string object_path(const QWidget* widget) {
  std::vector<std::string> steps;
  for (const QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
    const QString cls = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) {
      steps.push_back((cls + QLatin1Char('#') + w->objectName()).toStdString());
      continue;
    }
    int index = 0;
    if (const QWidget* parent = w->parentWidget(); parent && !w->isWindow()) {
      for (QObject* sibling : parent->children()) {
        if (sibling == w) break;
        if (QLatin1String(sibling->metaObject()->className()) == cls) ++index;
      }
    }
    steps.push_back((cls + QStringLiteral("[%1]").arg(index)).toStdString());
  }
  std::string path;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (!path.empty()) path += "/";
    path += *it;
  }
  return path;
}

QImage shown_image(QWidget* window) {
  pump();
  QScreen* screen = window->screen();
  if (!screen) return {};
  QImage image = screen->grabWindow(window->winId()).toImage();
  image.setDevicePixelRatio(window->devicePixelRatioF());
  return image;
}

QColor expected_fill(const QWidget* scroll_area) {
  for (const QWidget* up = scroll_area->parentWidget(); up; up = up->parentWidget()) {
    const QString fill = up->property("fill").toString();
    if (fill == QLatin1String("window")) return theme::color(theme::INK);
    if (fill == QLatin1String("surface")) return theme::color(theme::SURFACE);
    if (fill == QLatin1String("raised")) return theme::color(theme::SURFACE_HI);
    const QString card = up->property("card").toString();
    if (card == QLatin1String("nested")) return theme::color(theme::SURFACE_HI);
    if (card == QLatin1String("true")) return theme::color(theme::SURFACE);
    if (qobject_cast<const QTabWidget*>(up)) return theme::color(theme::SURFACE);
    if (up->isWindow()) return theme::color(theme::INK);
  }
  return theme::color(theme::INK);
}

std::vector<std::string> audit_layout(QWidget* window) {
  return Auditor(window).run();
}

std::string describe(const std::vector<std::string>& findings) {
  std::ostringstream out;
  out << findings.size() << " finding(s):";
  for (const auto& line : findings) out << "\n  " << line;
  return out.str();
}

}  // namespace lirra::testing
