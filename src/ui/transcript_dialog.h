#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace lirra {

// "Transcript of “NAME”": shows what a saved voice's clip says, as Fast mode uses it, and lets the
// streamer correct it. Window-modal; accepted with the text to store.
class TranscriptDialog : public QDialog {
  Q_OBJECT

 public:
  TranscriptDialog(const QString& voice_name, const QString& transcript, QWidget* parent);

  // The edited text, trimmed.
  QString text() const;

  QPlainTextEdit* editor() const { return editor_; }
  QPushButton* save_button() const { return save_; }

 private:
  QPlainTextEdit* editor_;
  QPushButton* save_;
};

}  // namespace lirra
