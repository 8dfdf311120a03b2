#include "ui/dialogs.h"

#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QUrl>

#include <system_error>

#include "ui/branding.h"
#include "ui/window_placement.h"

namespace lirra {
namespace {

// Beside the title text, a title bar holds the icon and the window buttons.
constexpr int TITLE_ROOM = 120;

std::optional<std::filesystem::path> to_path(const QString& file) {
  if (file.isEmpty()) return std::nullopt;
  return std::filesystem::path(file.toStdString());
}

class QtDialogs : public Dialogs {
 public:
  std::optional<std::filesystem::path> open_file(QWidget* parent, const QString& title,
                                                 const std::vector<FileType>& types) override {
    return to_path(QFileDialog::getOpenFileName(parent, title, QString(), file_filter(types)));
  }

  std::optional<std::filesystem::path> save_file(QWidget* parent, const QString& title,
                                                 const std::vector<FileType>& types,
                                                 const QString& suffix) override {
    QFileDialog dialog(parent, title, QString(), file_filter(types));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix.startsWith('.') ? suffix.mid(1) : suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      return std::nullopt;
    }
    return to_path(dialog.selectedFiles().first());
  }

  std::optional<QString> ask_text(QWidget* parent, const QString& title,
                                  const QString& prompt) override {
    const auto dialog = make_text_prompt(parent, title, prompt);
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    return dialog->textValue();
  }

  void warn(QWidget* parent, const QString& title, const QString& message) override {
    try {
      QMessageBox::warning(parent, title, message);
    } catch (...) {
    }
  }

  bool ask_yes_no(QWidget* parent, const QString& title, const QString& question) override {
    return make_question(parent, title, question)->exec() == QMessageBox::Yes;
  }

  std::optional<std::string> open_with_system(const std::filesystem::path& path) override {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path.string()));
    if (QDesktopServices::openUrl(url)) return std::nullopt;
    return "no program on this desktop opens " + path.string();
  }

  std::optional<QString> choose_color(QWidget* parent, const QString& title,
                                      const QString& initial) override {
    const QColor chosen = QColorDialog::getColor(QColor(initial), parent, title);
    if (!chosen.isValid()) return std::nullopt;
    return chosen.name(QColor::HexRgb);
  }

  std::optional<std::string> open_url(const std::string& url) override {
    if (QDesktopServices::openUrl(QUrl(QString::fromStdString(url)))) return std::nullopt;
    return "no web browser opens " + url;
  }
};

}  // namespace

std::unique_ptr<QInputDialog> make_text_prompt(QWidget* parent, const QString& title,
                                               const QString& prompt) {
  auto dialog = std::make_unique<QInputDialog>(parent);
  dialog->setWindowTitle(title);
  branding::apply_window_icon(dialog.get());
  dialog->setLabelText(prompt);
  dialog->setInputMode(QInputDialog::TextInput);
  // Wide enough for the title in the title bar: the dialog's own layout sets its minimum size
  // from its parts, so the entry carries the width.
  if (auto* entry = dialog->findChild<QLineEdit*>()) {
    entry->setMinimumWidth(dialog->fontMetrics().horizontalAdvance(title) + TITLE_ROOM);
  }
  placement::place_over(dialog.get(), parent);
  return dialog;
}

std::unique_ptr<QMessageBox> make_question(QWidget* parent, const QString& title,
                                           const QString& question) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, title, question,
                                           QMessageBox::Yes | QMessageBox::No, parent);
  branding::apply_window_icon(box.get());
  placement::place_over(box.get(), parent);
  return box;
}

QString file_filter(const std::vector<FileType>& types) {
  QStringList parts;
  for (const auto& [label, patterns] : types) {
    parts << QStringLiteral("%1 (%2)").arg(label, patterns);
  }
  return parts.join(QStringLiteral(";;"));
}

std::shared_ptr<Dialogs> make_qt_dialogs() {
  return std::make_shared<QtDialogs>();
}

}  // namespace lirra
