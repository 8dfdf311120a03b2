#pragma once

#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QInputDialog;
class QMessageBox;
class QWidget;

namespace lirra {

// One entry of a file-type filter: a label and its space-separated patterns.
using FileType = std::pair<QString, QString>;

// Native dialogs and the desktop shell, behind one seam so tests can answer them. Every call
// happens on the UI thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A file to open; nullopt when cancelled.
  virtual std::optional<std::filesystem::path> open_file(QWidget* parent, const QString& title,
                                                         const std::vector<FileType>& types) = 0;
  // A file name to save under; nullopt when cancelled. `suffix` (".wav") is added when the
  // typed name has none.
  virtual std::optional<std::filesystem::path> save_file(QWidget* parent, const QString& title,
                                                         const std::vector<FileType>& types,
                                                         const QString& suffix) = 0;
  // A modal one-line text prompt; nullopt when cancelled.
  virtual std::optional<QString> ask_text(QWidget* parent, const QString& title,
                                          const QString& prompt) = 0;
  // A modal warning; failures to show it are ignored.
  virtual void warn(QWidget* parent, const QString& title, const QString& message) = 0;
  // A modal yes/no question; true for yes.
  virtual bool ask_yes_no(QWidget* /*parent*/, const QString& /*title*/,
                          const QString& /*question*/) {
    return false;
  }
  // Opens a folder or file with the program the desktop associates with it; the error text on
  // failure, nullopt on success.
  virtual std::optional<std::string> open_with_system(const std::filesystem::path& path) = 0;
  // The system colour chooser seeded with `initial` ("#rrggbb"); the chosen "#rrggbb", nullopt
  // when cancelled.
  virtual std::optional<QString> choose_color(QWidget* /*parent*/, const QString& /*title*/,
                                              const QString& /*initial*/) {
    return std::nullopt;
  }
  // Opens an address in the default web browser; the error text on failure.
  virtual std::optional<std::string> open_url(const std::string& url) {
    return "no web browser for " + url;
  }
};

// The real dialogs (Qt's native file dialogs, QInputDialog, QMessageBox, QDesktopServices).
std::shared_ptr<Dialogs> make_qt_dialogs();

// The text prompt and the yes/no question the real dialogs run, built but not shown, each
// placed over its parent's window.
std::unique_ptr<QInputDialog> make_text_prompt(QWidget* parent, const QString& title,
                                               const QString& prompt);
std::unique_ptr<QMessageBox> make_question(QWidget* parent, const QString& title,
                                           const QString& question);

// "Label (patterns);;Label (patterns)" as Qt file dialogs want it.
QString file_filter(const std::vector<FileType>& types);

}  // namespace lirra
