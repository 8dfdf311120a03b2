#pragma once

#include <QFrame>
#include <QStringList>

#include <functional>

class QButtonGroup;

namespace lirra {

// A row of mutually exclusive buttons, one of them selected (a compact alternative to an option
// menu for two to five values). Choosing a value calls the handler with its text.
class SegmentedButton : public QFrame {
  Q_OBJECT

 public:
  SegmentedButton(const QStringList& values, QWidget* parent = nullptr);

  QString value() const;
  // Selects a value without calling the handler; unknown values select nothing.
  void set_value(const QString& value);
  void on_choice(std::function<void(const QString&)> handler) { handler_ = std::move(handler); }

 private:
  QButtonGroup* group_;
  std::function<void(const QString&)> handler_;
};

}  // namespace lirra
