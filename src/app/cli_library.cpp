// lirra-cli library commands: voices, sounds, media, bits, blocklist, viewers and decode. Each
// command is a thin call into the library stores; output is one record a line (fields separated by
// tabs), or JSON with --json. A failure prints the library's own message and exits non-zero.

#include <algorithm>
#include <functional>
#include <ostream>

#include "app/cli.h"
#include "audio/decode.h"
#include "audio/wav.h"
#include "base/error.h"
#include "base/json.h"
#include "base/text.h"
#include "library/bits.h"
#include "library/blocklist.h"
#include "library/media.h"
#include "library/sounds.h"
#include "library/viewer_voices.h"
#include "library/voices.h"

namespace lirra::cli {

namespace {

namespace fs = std::filesystem;

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// A wrong command line: printed with the group's usage, exit code 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string in_quotes(const std::string& name) {
  return "'" + name + "'";
}

// The words of a subcommand: exactly `count` after the subcommand itself.
void expect_words(const Args& args, size_t count) {
  if (args.words.size() != count + 1) throw UsageError("wrong number of arguments");
}

// At least one word of text after the subcommand, joined with blanks.
std::string text_argument(const Args& args, const char* what) {
  const std::string text = join_words(args.words, 1);
  if (trim(text).empty()) throw UsageError(std::string("missing ") + what);
  return text;
}

double parse_gain(const std::string& text) {
  const auto gain = parse_double(text);
  if (!gain) {
    throw UsageError("GAIN must be a number from 0 to 2 (1 leaves the level unchanged)");
  }
  return *gain;
}

long long parse_id(const std::string& text) {
  const auto id = parse_int(text);
  if (!id) throw UsageError("ID must be a whole number");
  return *id;
}

// Prints records: JSON (one array, or one object for a single record) or one line each.
class Printer {
 public:
  Printer(const Args& args, std::ostream& out) : json_(args.json), out_(out) {}

  void record(const Json& object, const std::string& line) {
    if (json_) {
      out_ << dump_json(object) << "\n";
    } else {
      out_ << line << "\n";
    }
  }

  template <typename Item, typename ToJson, typename ToLine>
  void list(const std::vector<Item>& items, ToJson&& to_json, ToLine&& to_line) {
    if (json_) {
      Json array = Json::array();
      for (const Item& item : items) array.push_back(to_json(item));
      out_ << dump_json(array) << "\n";
      return;
    }
    for (const Item& item : items) out_ << to_line(item) << "\n";
  }

 private:
  bool json_;
  std::ostream& out_;
};

std::string tabs(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& field : fields) line += (line.empty() ? "" : "\t") + field;
  return line;
}

// "remove NAME" for a name-keyed library whose remover says how many entries went.
int remove_named(const Args& args, Printer& print, int (*remove)(const std::string&),
                 const char* missing) {
  expect_words(args, 1);
  const std::string& name = args.words[1];
  if (remove(name) == 0) throw Error(missing + in_quotes(name));
  print.record(Json{{"removed", name}}, "removed\t" + name);
  return 0;
}

// "volume NAME GAIN"; prints the volume as stored, after the library's clamping.
int set_named_volume(const Args& args, Printer& print,
                     bool (*set_volume)(const std::string&, double),
                     double (*volume_for)(const std::string&), const char* missing) {
  expect_words(args, 2);
  const std::string& name = args.words[1];
  if (!set_volume(name, parse_gain(args.words[2]))) throw Error(missing + in_quotes(name));
  const double volume = volume_for(name);
  print.record(Json{{"name", name}, {"volume", volume}}, tabs({name, format_shortest(volume)}));
  return 0;
}

// ---- voices ----

struct VoiceRecord {
  std::string name;
  std::string kind;  // "preset" or "clone"
  double volume;
  fs::path ref;
  std::string transcript;
};

Json voice_json(const VoiceRecord& v) {
  return Json{{"name", v.name},
              {"kind", v.kind},
              {"volume", v.volume},
              {"ref", v.ref.string()},
              {"transcript", v.transcript}};
}

std::string voice_line(const VoiceRecord& v) {
  return tabs({v.name, v.kind, format_shortest(v.volume), v.ref.string()});
}

VoiceRecord clone_record(const voices::VoiceInfo& v) {
  return {v.name, "clone", v.volume, v.ref, v.transcript};
}

// "transcript NAME [TEXT]": shows what a voice's clip says, or stores the corrected text of a
// saved voice (the resident server then registers the voice again).
int voice_transcript(const Args& args, Printer& print) {
  if (args.words.size() < 2) throw UsageError("missing NAME");
  const std::string& name = args.words[1];
  const bool preset = voices::preset_ref(name).has_value();
  if (args.words.size() > 2) {
    if (preset) throw Error("the transcript of preset " + in_quotes(name) + " cannot be changed");
    if (!voices::set_transcript(name, join_words(args.words, 2))) {
      throw Error("no saved voice named " + in_quotes(name));
    }
  }
  const std::optional<std::string> text =
      preset ? std::optional<std::string>(voices::PRESET_TRANSCRIPT) : voices::transcript_for(name);
  if (!text) throw Error("no voice named " + in_quotes(name));
  print.record(Json{{"name", name}, {"transcript", *text}}, *text);
  return 0;
}

int run_voices(const std::string& sub, const Args& args, Printer& print) {
  if (sub == "list") {
    expect_words(args, 0);
    std::vector<VoiceRecord> records;
    for (const std::string& name : voices::preset_names()) {
      records.push_back({name, "preset", 1.0, voices::preset_ref(name).value_or(fs::path()),
                         voices::PRESET_TRANSCRIPT});
    }
    for (const auto& clone : voices::list_voices()) records.push_back(clone_record(clone));
    print.list(records, voice_json, voice_line);
    return 0;
  }
  if (sub == "add") {
    expect_words(args, 2);
    const std::string name = trim(args.words[1]);
    if (name.empty()) throw UsageError("NAME must not be empty");
    voices::add_voice(name, args.words[2]);
    for (const auto& clone : voices::list_voices()) {
      if (clone.name == name) {
        const VoiceRecord record = clone_record(clone);
        print.record(voice_json(record), voice_line(record));
        return 0;
      }
    }
    throw Error("the voice was added but could not be stored");
  }
  if (sub == "remove")
    return remove_named(args, print, voices::remove_voice, "no saved voice named ");
  if (sub == "transcript") return voice_transcript(args, print);
  if (sub == "volume") {
    return set_named_volume(args, print, voices::set_volume, voices::volume_for,
                            "no saved voice named ");
  }
  throw UsageError("unknown subcommand");
}

// ---- sounds ----

Json sound_json(const sounds::SoundInfo& s) {
  return Json{{"name", s.name}, {"volume", s.volume}, {"path", s.path.string()}};
}

std::string sound_line(const sounds::SoundInfo& s) {
  return tabs({s.name, format_shortest(s.volume), s.path.string()});
}

int run_sounds(const std::string& sub, const Args& args, Printer& print) {
  if (sub == "list") {
    expect_words(args, 0);
    print.list(sounds::list_sounds(), sound_json, sound_line);
    return 0;
  }
  if (sub == "add") {
    expect_words(args, 2);
    const std::string name = trim(args.words[1]);
    if (name.empty()) throw UsageError("NAME must not be empty");
    sounds::add_sound(name, args.words[2]);
    const auto path = sounds::path_for(name);
    if (!path) throw Error("the sound was added but could not be stored");
    const sounds::SoundInfo info{name, *path, sounds::volume_for(name)};
    print.record(sound_json(info), sound_line(info));
    return 0;
  }
  if (sub == "remove") return remove_named(args, print, sounds::remove_sound, "no sound named ");
  if (sub == "volume") {
    return set_named_volume(args, print, sounds::set_volume, sounds::volume_for, "no sound named ");
  }
  throw UsageError("unknown subcommand");
}

// ---- media ----

std::string media_line(const media::MediaEntry& m) {
  return tabs({m.name, m.kind, m.position, std::to_string(m.size), format_shortest(m.duration),
               m.sound.empty() ? "-" : m.sound, format_shortest(m.natural), m.path.string()});
}

Json media_json(const media::MediaEntry& m) {
  return m.to_json();
}

media::MediaEntry existing_media(const std::string& name) {
  auto entry = media::get_media(name);
  if (!entry) throw Error("no media alert named " + in_quotes(name));
  return *entry;
}

void apply_media_options(const std::string& name, const Args& args) {
  if (args.has("position")) {
    const std::string position = trim_lower(args.get("position"));
    if (std::find(media::POSITIONS.begin(), media::POSITIONS.end(), position) ==
        media::POSITIONS.end()) {
      std::string all;
      for (const auto p : media::POSITIONS) all += (all.empty() ? "" : ", ") + std::string(p);
      throw UsageError("--position must be one of " + all);
    }
    media::set_position(name, position);
  }
  if (args.has("size")) {
    std::string size = trim(args.get("size"));
    if (!size.empty() && size.back() == '%') size.pop_back();
    const auto percent = parse_double(size);
    if (!percent) {
      throw UsageError("--size takes a percentage, 5 to 100");
    }
    media::set_size(name, *percent);
  }
  if (args.has("duration")) {
    const auto seconds = media::parse_duration(args.get("duration"));
    if (!seconds) throw UsageError("--duration takes a number of seconds, or auto");
    media::set_duration(name, *seconds);
  }
  if (args.has("sound")) {
    std::string sound = trim(args.get("sound"));
    if (to_lower(sound) == "none") sound.clear();
    if (!sound.empty() && !sounds::path_for(sound)) {
      throw Error("no sound named " + in_quotes(sound));
    }
    media::set_sound(name, sound);
  }
}

int run_media(const std::string& sub, const Args& args, Printer& print) {
  if (sub == "list") {
    expect_words(args, 0);
    print.list(media::list_media(), media_json, media_line);
    return 0;
  }
  if (sub == "add") {
    expect_words(args, 2);
    const std::string name = trim(args.words[1]);
    if (name.empty()) throw UsageError("NAME must not be empty");
    media::add_media(name, args.words[2]);
    const auto entry = existing_media(name);
    print.record(media_json(entry), media_line(entry));
    return 0;
  }
  if (sub == "remove")
    return remove_named(args, print, media::remove_media, "no media alert named ");
  if (sub == "set") {
    expect_words(args, 1);
    const std::string& name = args.words[1];
    if (!args.has("position") && !args.has("size") && !args.has("duration") && !args.has("sound")) {
      throw UsageError("set needs at least one of --position, --size, --duration, --sound");
    }
    existing_media(name);
    apply_media_options(name, args);
    const auto entry = existing_media(name);
    print.record(media_json(entry), media_line(entry));
    return 0;
  }
  if (sub == "probe") {
    expect_words(args, 1);
    const fs::path file = args.words[1];
    const auto seconds = media::probe_duration(file);
    if (!seconds) {
      throw Error("no length found in " + file.filename().string() +
                  " (MP4 and WebM headers are read)");
    }
    print.record(Json{{"file", file.string()}, {"duration", *seconds}}, format_shortest(*seconds));
    return 0;
  }
  throw UsageError("unknown subcommand");
}

// ---- bits ----

std::string bits_line(const bits::BitsAlert& a) {
  return tabs({std::to_string(a.id), a.title, a.action, std::to_string(a.bits_cost),
               a.enabled ? "enabled" : "disabled", a.image ? a.image->string() : "-"});
}

Json bits_json(const bits::BitsAlert& a) {
  return a.to_json();
}

void check_action(const std::string& action) {
  for (const char* prefix : {"voice:", "sound:", "media:"}) {
    if (action.rfind(prefix, 0) == 0) return;
  }
  throw UsageError(
      "ACTION must be voice:NAME (voice: alone is the default voice), sound:NAME or "
      "media:NAME");
}

long long parse_bits(const std::string& text) {
  const auto bits = parse_int(text);
  if (!bits || std::find(bits::BITS_TIERS.begin(), bits::BITS_TIERS.end(), *bits) ==
                   bits::BITS_TIERS.end()) {
    std::string tiers;
    for (const int tier : bits::BITS_TIERS)
      tiers += (tiers.empty() ? "" : ", ") + std::to_string(tier);
    throw UsageError("BITS must be one of " + tiers);
  }
  return *bits;
}

bits::BitsAlert existing_alert(long long id) {
  auto alert = bits::get_alert(id);
  if (!alert) throw Error("no Bits alert with id " + std::to_string(id));
  return *alert;
}

int run_bits(const std::string& sub, const Args& args, Printer& print) {
  if (sub == "list") {
    expect_words(args, 0);
    print.list(bits::list_alerts(), bits_json, bits_line);
    return 0;
  }
  if (sub == "add") {
    expect_words(args, 3);
    check_action(args.words[2]);
    const auto alert = bits::add_alert(args.words[1], args.words[2], parse_bits(args.words[3]));
    print.record(bits_json(alert), bits_line(alert));
    return 0;
  }
  if (sub == "remove") {
    expect_words(args, 1);
    const long long id = parse_id(args.words[1]);
    if (bits::remove_alert(id) == 0) throw Error("no Bits alert with id " + std::to_string(id));
    print.record(Json{{"removed", id}}, "removed\t" + std::to_string(id));
    return 0;
  }
  if (sub == "image") {
    if (args.has("clear")) {
      expect_words(args, 1);
      const long long id = parse_id(args.words[1]);
      existing_alert(id);
      bits::clear_image(id);
    } else {
      expect_words(args, 2);
      const long long id = parse_id(args.words[1]);
      if (!bits::set_image(id, args.words[2])) {
        throw Error("no Bits alert with id " + std::to_string(id));
      }
    }
    const auto alert = existing_alert(parse_id(args.words[1]));
    print.record(bits_json(alert), bits_line(alert));
    return 0;
  }
  throw UsageError("unknown subcommand");
}

// ---- blocklist ----

int run_blocklist(const std::string& sub, const Args& args, Printer& print, std::ostream& out) {
  if (sub == "list") {
    expect_words(args, 0);
    print.list(
        blocklist::list_words(), [](const std::string& w) { return Json(w); },
        [](const std::string& w) { return w; });
    return 0;
  }
  if (sub == "add") {
    const std::string word = trim(text_argument(args, "WORD"));
    const bool added = blocklist::add_word(word);
    print.record(Json{{"word", word}, {"added", added}},
                 added ? "added\t" + word : "already listed\t" + word);
    return 0;
  }
  if (sub == "remove") {
    const std::string word = trim(text_argument(args, "WORD"));
    if (blocklist::remove_word(word) == 0) {
      throw Error(in_quotes(word) + " is not in the blocklist");
    }
    print.record(Json{{"removed", word}}, "removed\t" + word);
    return 0;
  }
  if (sub == "preset") {
    const std::string name = text_argument(args, "NAME");
    const auto words = blocklist::preset(name);
    if (words.empty()) {
      std::string names;
      for (const auto& n : blocklist::preset_names()) names += (names.empty() ? "" : ", ") + n;
      throw Error("no starter list named " + in_quotes(name) + " (there are: " + names + ")");
    }
    const int added = blocklist::add_words(words);
    const std::string message =
        added > 0
            ? "Added " + std::to_string(added) + " word(s) from the " + name + " starter list."
            : "All " + name + " starter words are already in your list.";
    print.record(Json{{"preset", name}, {"added", added}}, message);
    return 0;
  }
  if (sub == "check") {
    const std::string text = text_argument(args, "TEXT");
    const auto word = blocklist::blocked_word(text);
    if (args.json) {
      out << dump_json(Json{{"blocked", word.has_value()}, {"word", word ? Json(*word) : Json()}})
          << "\n";
    } else {
      out << (word ? "blocked\t" + *word : std::string("not blocked")) << "\n";
    }
    return 0;
  }
  throw UsageError("unknown subcommand");
}

// ---- viewers ----

Json viewer_json(const viewer_voices::ViewerEntry& v) {
  return Json{{"login", v.login}, {"voice", v.voice}, {"nick", v.nick}};
}

std::string viewer_line(const viewer_voices::ViewerEntry& v) {
  return tabs({v.login, v.voice.empty() ? "-" : v.voice, v.nick.empty() ? "-" : v.nick});
}

int run_viewers(const std::string& sub, const Args& args, Printer& print) {
  if (sub == "list") {
    expect_words(args, 0);
    print.list(viewer_voices::list_entries(), viewer_json, viewer_line);
    return 0;
  }
  if (sub == "voice" || sub == "nick") {
    if (args.words.size() < 3) throw UsageError("wrong number of arguments");
    const std::string& login = args.words[1];
    if (viewer_voices::normal_key(login).empty()) throw UsageError("LOGIN must not be empty");
    const std::string name = trim(join_words(args.words, 2));
    if (name.empty()) throw UsageError("NAME must not be empty");
    viewer_voices::ViewerEntry entry;
    if (sub == "voice") {
      const auto choices = viewer_voices::voice_choices();
      if (std::find(choices.begin(), choices.end(), name) == choices.end()) {
        throw Error("no voice named " + in_quotes(name) + " (see lirra-cli voices list)");
      }
      entry = viewer_voices::set_voice(login, name);
    } else {
      entry = viewer_voices::set_nick(login, name);
    }
    print.record(viewer_json(entry), viewer_line(entry));
    return 0;
  }
  if (sub == "clear") {
    expect_words(args, 1);
    const std::string key = viewer_voices::normal_key(args.words[1]);
    if (!viewer_voices::clear(args.words[1])) throw Error("no viewer " + in_quotes(key));
    print.record(Json{{"cleared", key}}, "cleared\t" + key);
    return 0;
  }
  throw UsageError("unknown subcommand");
}

// ---- decode ----

int run_decode(const Args& args, Printer& print) {
  if (args.words.size() != 1) throw UsageError("decode takes one FILE");
  const AudioClip clip = load_mono(args.words[0]);
  const std::string out_path = args.get("out");
  if (args.has("out")) {
    if (out_path.empty()) throw UsageError("--out needs a file name");
    save_wav(out_path, clip.samples, clip.sample_rate);
  }
  Json record{{"file", args.words[0]},
              {"sample_rate", clip.sample_rate},
              {"samples", clip.samples.size()},
              {"seconds", clip.duration_s()}};
  std::string line = std::to_string(clip.sample_rate) + " Hz\t" +
                     format_fixed(clip.duration_s(), 3) + " s\t" +
                     std::to_string(clip.samples.size()) + " samples";
  if (!out_path.empty()) {
    record["out"] = out_path;
    line += "\t" + out_path;
  }
  print.record(record, line);
  return 0;
}

int dispatch(const std::string& group, const Args& args, std::ostream& out) {
  Printer print(args, out);
  if (group == "decode") return run_decode(args, print);
  if (args.words.empty()) throw UsageError("missing subcommand");
  const std::string& sub = args.words[0];
  if (group == "voices") return run_voices(sub, args, print);
  if (group == "sounds") return run_sounds(sub, args, print);
  if (group == "media") return run_media(sub, args, print);
  if (group == "bits") return run_bits(sub, args, print);
  if (group == "blocklist") return run_blocklist(sub, args, print, out);
  if (group == "viewers") return run_viewers(sub, args, print);
  throw UsageError("unknown command");
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& library_usages() {
  static const std::vector<std::pair<std::string, std::string>> USAGES{
      {"voices",
       "voices list | add NAME FILE | remove NAME | volume NAME GAIN | transcript NAME [TEXT]"},
      {"sounds", "sounds list | add NAME FILE | remove NAME | volume NAME GAIN"},
      {"media",
       "media list | add NAME FILE | remove NAME | probe FILE | set NAME [--position P] "
       "[--size N] [--duration S|auto] [--sound NAME]"},
      {"bits", "bits list | add TITLE ACTION BITS | remove ID | image ID FILE | image ID --clear"},
      {"blocklist", "blocklist list | add WORD | remove WORD | preset NAME | check TEXT"},
      {"viewers", "viewers list | voice LOGIN NAME | nick LOGIN NAME | clear LOGIN"},
      {"decode", "decode FILE [--out WAV]"},
  };
  return USAGES;
}

int run_library(const std::string& group, const Args& args, std::ostream& out, std::ostream& err) {
  try {
    return dispatch(group, args, out);
  } catch (const UsageError& e) {
    std::string usage = group;
    for (const auto& [name, line] : library_usages()) {
      if (name == group) usage = line;
    }
    err << "error: " << e.what() << "\nusage: lirra-cli " << usage << "\n";
    return EXIT_USAGE;
  } catch (const std::exception& e) {
    err << "error: " << one_line(e.what()) << "\n";
    return EXIT_FAILED;
  }
}

}  // namespace lirra::cli
