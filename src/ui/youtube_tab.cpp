#include "ui/youtube_tab.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "base/text.h"
#include "core/lirra_app.h"
#include "ui/switch_button.h"
#include "ui/widgets.h"

namespace lirra {

namespace {

// A comma is accepted as the decimal mark ("2,5").
std::optional<double> parse_amount(const QString& text) {
  std::string typed = text.toStdString();
  std::replace(typed.begin(), typed.end(), ',', '.');
  return parse_double(typed);
}

}  // namespace

YouTubeTab::YouTubeTab(LirraApp& app, QWidget* parent)
    : StreamTab(app, "youtube", QStringLiteral("YouTube"),
                {{"chat", QStringLiteral("Chat")},
                 {"superchat", QStringLiteral("Super Chat")},
                 {"member", QStringLiteral("Membership")}},
                110,
                QStringLiteral(
                    "Placeholders: {user} {message} {amount} {currency} {months} {tier} - "
                    "missing ones drop out. Keep it in your chat language. Notify sound plays a "
                    "clip before the line -- add clips on the Library tab."),
                parent) {
  setObjectName(QStringLiteral("youtube_tab"));
  min_superchat_ = number_entry(
      64, QString::fromStdString(format_shortest(app_.min_superchat())),
      [this](const QString& text) {
        if (const auto typed = parse_amount(text)) app_.set_min_superchat(*typed);
        return QString::fromStdString(format_shortest(app_.min_superchat()));
      },
      "min_superchat_entry");
  add_flow_row({command_only_field(),
                widgets::captioned(QStringLiteral("Min Super Chat"), min_superchat_, content()),
                widgets::captioned(QStringLiteral("Max chars"), max_chars_field(), content()),
                widgets::captioned(QStringLiteral("Cooldown (s)"), cooldown_field(), content())});
  add_chat_cleaning();

  add_note(QStringLiteral("Max length and the !tts cooldown are set per service (here, for "
                          "YouTube). The blocked-words list is shared with Twitch -- edit it on "
                          "the Settings tab."),
           "per_service_note");
  add_note(QStringLiteral("Note: YouTube's live-chat API has no channel-points or follow events, "
                          "so those aren't offered here."),
           "youtube_note");
  grid()->setRowStretch(next_row(), 1);
}

}  // namespace lirra
