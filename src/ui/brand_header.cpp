#include "ui/brand_header.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

namespace lirra {

BrandHeader::BrandHeader(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("brand_header"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setVerticalSpacing(6);
  grid->setColumnStretch(0, 1);

  auto* line = new QHBoxLayout();
  line->setSpacing(0);
  auto* wordmark = new QLabel(QStringLiteral("lirra"), this);
  wordmark->setObjectName(QStringLiteral("wordmark"));
  wordmark->setProperty("tone", QStringLiteral("wordmark"));
  auto* tagline = new QLabel(QStringLiteral("  on-device text-to-speech"), this);
  tagline->setObjectName(QStringLiteral("tagline"));
  tagline->setProperty("tone", QStringLiteral("tagline"));
  tagline->setContentsMargins(0, 9, 0, 0);  // sits on the wordmark's baseline
  line->addWidget(wordmark, 0, Qt::AlignBottom);
  line->addWidget(tagline, 0, Qt::AlignBottom);
  line->addStretch(1);
  grid->addLayout(line, 0, 0);

  auto* rule = new QLabel(this);
  rule->setObjectName(QStringLiteral("accent_rule"));
  rule->setProperty("tone", QStringLiteral("rule"));
  rule->setFixedHeight(2);
  grid->addWidget(rule, 1, 0);
}

}  // namespace lirra
