#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialogs.h"

namespace lirra::testing {

// The colour a widget paints at a point (widget coordinates), as grabbed offscreen.
inline QColor pixel_at(QWidget* widget, QPoint at) {
  const QImage image = widget->grab().toImage();
  const qreal dpr = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(at.x() * dpr), static_cast<int>(at.y() * dpr));
}

// Near the left edge, vertically centred: inside a rounded fill, clear of the text.
inline QColor fill_of(QWidget* widget) {
  return pixel_at(widget, {6, widget->height() / 2});
}

inline bool same_rgb(const QColor& a, const QColor& b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Finds the one visible descendant of a type whose text is `text`.
template <class T>
T* find_by_text(QWidget* root, const QString& text) {
  for (T* w : root->findChildren<T*>()) {
    if (w->text() == text) return w;
  }
  return nullptr;
}

template <class T>
std::vector<QString> texts_of(QWidget* root, const QString& object_name = QString()) {
  std::vector<QString> out;
  for (T* w : root->findChildren<T*>(object_name)) out.push_back(w->text());
  return out;
}

// Lets posted calls and deferred deletes run.
inline void pump() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Dialogs answered by the test: each call takes the next scripted answer (nullopt = cancel) and
// records what it was asked.
class ScriptedDialogs : public Dialogs {
 public:
  std::deque<std::optional<std::filesystem::path>> files;
  std::deque<std::optional<QString>> texts;
  std::vector<QString> asked;  // titles, in order
  std::vector<std::filesystem::path> opened;
  std::optional<std::string> open_error;
  std::vector<std::pair<QString, QString>> warnings;
  std::deque<std::optional<QString>> colours;
  std::vector<std::string> urls;

  std::optional<std::filesystem::path> open_file(QWidget*, const QString& title,
                                                 const std::vector<FileType>&) override {
    asked.push_back(title);
    return take(files);
  }
  std::optional<std::filesystem::path> save_file(QWidget*, const QString& title,
                                                 const std::vector<FileType>&,
                                                 const QString&) override {
    asked.push_back(title);
    return take(files);
  }
  std::optional<QString> ask_text(QWidget*, const QString& title, const QString& prompt) override {
    asked.push_back(title + " / " + prompt);
    return take(texts);
  }
  void warn(QWidget*, const QString& title, const QString& message) override {
    warnings.emplace_back(title, message);
  }
  std::deque<bool> answers;  // yes/no answers, in order; none left: no
  bool ask_yes_no(QWidget*, const QString& title, const QString& question) override {
    asked.push_back(title + " / " + question);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::optional<std::string> open_with_system(const std::filesystem::path& path) override {
    opened.push_back(path);
    return open_error;
  }
  std::optional<QString> choose_color(QWidget*, const QString& title, const QString&) override {
    asked.push_back(title);
    return take(colours);
  }
  std::optional<std::string> open_url(const std::string& url) override {
    urls.push_back(url);
    return open_error;
  }

 private:
  template <class T>
  static std::optional<T> take(std::deque<std::optional<T>>& queue) {
    std::optional<T> value;
    if (!queue.empty()) {
      value.swap(queue.front());
      queue.pop_front();
    }
    return value;
  }
};

}  // namespace lirra::testing
