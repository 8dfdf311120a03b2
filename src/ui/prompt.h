#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

namespace lirra {

class WrapLabel;

// A small modal prompt over its owner: a question, one input, a message line and the buttons
// Cancel and Apply. Return acts as Apply wherever the focus is; Apply closes the prompt only
// when `check` accepts the input, and otherwise the prompt stays open with the message `check`
// left in message().
class Prompt : public QDialog {
  Q_OBJECT

 public:
  Prompt(QWidget* owner, const QString& title, const QString& question, QWidget* input, QSize size);

  // True when the input is good; sets message() when it is not. Unset: always good.
  std::function<bool()> check;

  // Places the prompt over its owner, focuses the input and runs it; true when applied.
  bool run();

  WrapLabel* message() const { return message_; }
  QPushButton* apply_button() const { return apply_; }
  QPushButton* cancel_button() const { return cancel_; }

 private:
  void try_apply();

  QWidget* input_;
  WrapLabel* message_ = nullptr;
  QPushButton* apply_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace lirra
