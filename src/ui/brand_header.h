#pragma once

#include <QWidget>

namespace lirra {

// The brand header: the "lirra" wordmark with its tagline, over a thin accent rule.
class BrandHeader : public QWidget {
  Q_OBJECT

 public:
  explicit BrandHeader(QWidget* parent = nullptr);
};

}  // namespace lirra
