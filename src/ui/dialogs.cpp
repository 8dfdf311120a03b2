#include "ui/dialogs.h"

#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>
#include <QUrl>

#include <system_error>

#include "ui/branding.h"

namespace lirra {
namespace {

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
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    branding::apply_window_icon(&dialog);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
  }

  void warn(QWidget* parent, const QString& title, const QString& message) override {
    try {
      QMessageBox::warning(parent, title, message);
    } catch (...) {
    }
  }

  bool ask_yes_no(QWidget* parent, const QString& title, const QString& question) override {
    return QMessageBox::question(parent, title, question) == QMessageBox::Yes;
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
