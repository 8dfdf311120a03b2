#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ui/segmented_button.h"
#include "ui/switch_button.h"
#include "ui/theme.h"
#include "ui_test_util.h"

namespace lirra {
namespace {

using testing::fill_of;
using testing::pixel_at;
using testing::same_rgb;

TEST(Theme, ApplyingTwiceLeavesTheSameTheme) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  const QString sheet = app->styleSheet();
  const QPalette palette = QApplication::palette();
  const QFont font = QApplication::font();
  theme::apply(*app);
  EXPECT_EQ(app->styleSheet(), sheet);
  EXPECT_EQ(QApplication::palette(), palette);
  EXPECT_EQ(QApplication::font(), font);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), theme::color(theme::INK));
  EXPECT_EQ(QApplication::palette().color(QPalette::PlaceholderText), theme::color(theme::MUTED));
}

TEST(Theme, DefaultFontFallsBackToTheSystemSans) {
  const QFont font = theme::default_font();
  EXPECT_EQ(font.pixelSize(), 13);
  EXPECT_EQ(font.weight(), QFont::Normal);
  if (QFontDatabase::families().contains(QStringLiteral("Segoe UI"))) {
    EXPECT_EQ(font.family(), QStringLiteral("Segoe UI"));
  } else {
    EXPECT_EQ(font.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
  }
  EXPECT_EQ(QApplication::font().family(), font.family());
}

TEST(Theme, SheetUsesEveryPaletteNameAndNoPlaceholderIsLeft) {
  const QString sheet = theme::style_sheet();
  EXPECT_FALSE(sheet.contains('@'));
  for (const char* hex : {theme::SURFACE, theme::SURFACE_HI, theme::INPUT_BG, theme::BORDER,
                          theme::TEXT, theme::IRIS, theme::IRIS_HI, theme::AQUA, theme::DANGER_DIM,
                          theme::NEUTRAL, theme::NEUTRAL_HOVER, theme::ON_ACCENT}) {
    EXPECT_TRUE(sheet.contains(QLatin1String(hex))) << hex;
  }
}

// Each kind of widget paints the fill the palette gives it.
TEST(Theme, WidgetsPaintTheirPaletteFill) {
  struct Case {
    const char* what;
    std::function<QWidget*(QWidget*)> make;
    const char* expected;
  };
  const Case cases[] = {
      {"accent button", [](QWidget* p) { return new QPushButton("Go", p); }, theme::IRIS},
      {"neutral button",
       [](QWidget* p) {
         auto* b = new QPushButton("Skip", p);
         b->setProperty("tone", "neutral");
         return b;
       },
       theme::NEUTRAL},
      {"gray button",
       [](QWidget* p) {
         auto* b = new QPushButton("Remove", p);
         b->setProperty("tone", "gray");
         return b;
       },
       theme::GRAY30},
      {"muted button",
       [](QWidget* p) {
         auto* b = new QPushButton("TTS: Muted", p);
         b->setProperty("tone", "muted");
         return b;
       },
       theme::DANGER_DIM},
      {"section frame",
       [](QWidget* p) {
         auto* f = new QFrame(p);
         f->setProperty("card", "true");
         f->setMinimumSize(60, 40);
         return f;
       },
       theme::SURFACE},
      {"nested frame",
       [](QWidget* p) {
         auto* f = new QFrame(p);
         f->setProperty("card", "nested");
         f->setMinimumSize(60, 40);
         return f;
       },
       theme::SURFACE_HI},
  };
  for (const auto& c : cases) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    QWidget* widget = c.make(&window);
    layout->addWidget(widget);
    window.resize(200, 80);
    window.show();
    EXPECT_TRUE(same_rgb(fill_of(widget), theme::color(c.expected)))
        << c.what << ": " << fill_of(widget).name().toStdString();
  }
}

TEST(Theme, CheckBoxIndicatorIsAccentWhenChecked) {
  QCheckBox box("Enable global hotkeys");
  box.setChecked(true);
  box.resize(box.sizeHint());
  box.show();
  const int mid = box.height() / 2;
  bool found_accent = false;
  for (int x = 2; x < 16; ++x)
    found_accent |= same_rgb(pixel_at(&box, {x, mid}), theme::color(theme::IRIS), 6);
  EXPECT_TRUE(found_accent);
}

TEST(Theme, ClickOnASliderTrackMovesTheKnobThere) {
  QSlider slider(Qt::Horizontal);
  slider.setRange(0, 100);
  slider.resize(200, 24);
  slider.show();
  QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(160, 12));
  EXPECT_GT(slider.value(), 65);
  EXPECT_LT(slider.value(), 95);
}

TEST(Switch, TrackFollowsTheStateAndAClickToggles) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* sw = new Switch(QStringLiteral("Let other PCs synthesize here"), &window);
  layout->addWidget(sw);
  window.show();
  int toggles = 0;
  QObject::connect(sw, &Switch::toggled, [&](bool) { ++toggles; });
  const QPoint track_edge(4, sw->height() / 2);  // left end of the track, away from the knob
  EXPECT_FALSE(sw->isChecked());
  // Off, the track stands out from a raised card, whose fill is SURFACE_HI.
  const QColor off = pixel_at(sw, {30, sw->height() / 2});
  EXPECT_TRUE(same_rgb(off, theme::color(theme::SWITCH_TRACK_OFF), 8)) << off.name().toStdString();
  EXPECT_FALSE(same_rgb(off, theme::color(theme::SURFACE_HI), 12));
  QTest::mouseClick(sw, Qt::LeftButton, {}, track_edge);
  EXPECT_TRUE(sw->isChecked());
  EXPECT_EQ(toggles, 1);
  EXPECT_TRUE(same_rgb(pixel_at(sw, track_edge), theme::color(theme::IRIS), 8));
}

TEST(SegmentedButton, ChoosingCallsTheHandlerAndSetValueDoesNot) {
  SegmentedButton seg({"Top", "Middle", "Bottom"});
  std::vector<QString> chosen;
  seg.on_choice([&](const QString& v) { chosen.push_back(v); });
  seg.show();
  seg.set_value("Middle");
  EXPECT_EQ(seg.value(), "Middle");
  EXPECT_TRUE(chosen.empty());
  auto* bottom = testing::find_by_text<QPushButton>(&seg, "Bottom");
  ASSERT_NE(bottom, nullptr);
  QTest::mouseClick(bottom, Qt::LeftButton);
  EXPECT_EQ(seg.value(), "Bottom");
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], "Bottom");
  EXPECT_TRUE(same_rgb(fill_of(bottom), theme::color(theme::IRIS_HI)) ||
              same_rgb(fill_of(bottom), theme::color(theme::IRIS)));
  auto* top = testing::find_by_text<QPushButton>(&seg, "Top");
  EXPECT_TRUE(same_rgb(fill_of(top), theme::color(theme::SURFACE)));
}

}  // namespace
}  // namespace lirra
