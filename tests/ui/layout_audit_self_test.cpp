// The layout audit itself: each fault it exists to catch, built on purpose in a small window,
// is reported with the widget's path; the same window without the fault has no finding.

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "layout_audit.h"
#include "ui/elided_label.h"
#include "ui/widgets.h"
#include "ui_test_util.h"

namespace lirra {
namespace {

using testing::audit_layout;
using testing::describe;

struct Fault {
  const char* what;
  // Adds the faulty widget (or, with `faulty` false, the sound one) to the window's layout.
  std::function<void(QWidget* window, QVBoxLayout* box, bool faulty)> build;
  const char* expected;  // part of the finding
};

const QString LONG_TEXT = QStringLiteral(
    "A label long enough to need three or four lines at this width, so that cutting its height "
    "hides a line of what it says to the user.");

const Fault FAULTS[] = {
    {"a button narrower than its text",
     [](QWidget* window, QVBoxLayout* box, bool faulty) {
       auto* button = new QPushButton(QStringLiteral("Set cost"), window);
       button->setObjectName(QStringLiteral("cost_btn"));
       if (faulty) button->setFixedWidth(30);
       box->addWidget(button, 0, Qt::AlignLeft);
     },
     "QPushButton#cost_btn: text \"Set cost\" needs"},
    {"a wrapped label shorter than its text",
     [](QWidget* window, QVBoxLayout* box, bool faulty) {
       auto* label = new QLabel(LONG_TEXT, window);
       label->setObjectName(QStringLiteral("hint"));
       label->setWordWrap(true);
       if (faulty) label->setFixedHeight(18);
       box->addWidget(label);
     },
     "QLabel#hint: wrapped text needs"},
    {"a one-line label cut short",
     [](QWidget* window, QVBoxLayout* box, bool faulty) {
       auto* label = new QLabel(QStringLiteral("Super Chat"), window);
       label->setObjectName(QStringLiteral("kind"));
       if (faulty) label->setFixedWidth(20);
       box->addWidget(label, 0, Qt::AlignLeft);
     },
     "QLabel#kind: text \"Super Chat\" needs"},
    {"an eliding label squeezed past telling names apart",
     [](QWidget* window, QVBoxLayout* box, bool faulty) {
       auto* label = new ElidedLabel(LONG_TEXT, window);
       label->setObjectName(QStringLiteral("name"));
       if (faulty) label->setFixedWidth(24);
       box->addWidget(label, 0, Qt::AlignLeft);
     },
     "ElidedLabel#name: elided to"},
    {"a control outside its parent",
     [](QWidget* window, QVBoxLayout* box, bool faulty) {
       auto* holder = new QWidget(window);
       holder->setFixedSize(200, 40);
       auto* button = new QPushButton(QStringLiteral("Preview"), holder);
       button->setObjectName(QStringLiteral("preview"));
       button->setGeometry(faulty ? 150 : 10, 4, 90, 30);
       box->addWidget(holder, 0, Qt::AlignLeft);
     },
     "QPushButton#preview: lies outside its parent"},
    {"two overlapping siblings",
     [](QWidget* window, QVBoxLayout* box, bool faulty) {
       auto* holder = new QWidget(window);
       holder->setFixedSize(300, 40);
       auto* first = new QPushButton(QStringLiteral("Twitch"), holder);
       first->setObjectName(QStringLiteral("first"));
       first->setGeometry(0, 4, 100, 30);
       auto* second = new QPushButton(QStringLiteral("Disconnect"), holder);
       second->setObjectName(QStringLiteral("second"));
       second->setGeometry(faulty ? 90 : 110, 4, 120, 30);
       box->addWidget(holder, 0, Qt::AlignLeft);
     },
     "QPushButton#first: overlaps"},
    {"a list viewport that shows black",
     [](QWidget* window, QVBoxLayout* box, bool faulty) {
       auto* list = new QScrollArea(window);
       list->setObjectName(QStringLiteral("list"));
       list->setWidgetResizable(true);
       auto* rows = new QWidget();
       widgets::fill(rows, widgets::Fill::window);
       if (faulty) rows->setStyleSheet(QStringLiteral("background: #000000;"));
       list->setWidget(rows);
       box->addWidget(list, 1);
     },
     "QScrollArea#list/QWidget#qt_scrollarea_viewport: shows #000000"},
    {"rows wider than a list that does not scroll sideways",
     [](QWidget* window, QVBoxLayout* box, bool faulty) {
       auto* list = new QScrollArea(window);
       list->setWidgetResizable(true);
       list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
       auto* rows = new QWidget();
       rows->setObjectName(QStringLiteral("rows"));
       widgets::fill(rows, widgets::Fill::window);
       rows->setMinimumWidth(faulty ? 900 : 100);
       list->setWidget(rows);
       box->addWidget(list, 1);
     },
     "QWidget#rows: is 900 px wide in a viewport"},
};

TEST(LayoutAuditSelf, FindsEachFaultByItsPathAndNothingWithoutIt) {
  for (const Fault& fault : FAULTS) {
    for (const bool faulty : {true, false}) {
      SCOPED_TRACE(std::string(fault.what) + (faulty ? "" : " (sound)"));
      auto window = std::make_unique<QWidget>();
      window->setObjectName(QStringLiteral("window"));
      window->setWindowTitle(QStringLiteral("Audit"));
      widgets::fill(window.get(), widgets::Fill::window);
      auto* box = new QVBoxLayout(window.get());
      fault.build(window.get(), box, faulty);
      box->addStretch(1);
      window->resize(420, 320);
      window->show();
      testing::pump();
      const auto findings = audit_layout(window.get());
      if (!faulty) {
        EXPECT_TRUE(findings.empty()) << describe(findings);
        continue;
      }
      bool found = false;
      for (const auto& line : findings)
        found = found || line.find(fault.expected) != std::string::npos;
      EXPECT_TRUE(found) << "expected \"" << fault.expected << "\" in " << describe(findings);
    }
  }
}

TEST(LayoutAuditSelf, AWindowTooNarrowForItsTitle) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Set Bits amount for the selected alerts"));
  window.resize(120, 80);
  window.show();
  testing::pump();
  const auto findings = audit_layout(&window);
  ASSERT_EQ(findings.size(), 1u) << describe(findings);
  EXPECT_NE(findings[0].find("too narrow for its title"), std::string::npos);
}

}  // namespace
}  // namespace lirra
