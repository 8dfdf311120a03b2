// Runs the built lirra-cli against a fresh data folder, as a streamer's setup script would.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>

#include <algorithm>

#include "app_run_support.h"
#include "base/files.h"
#include "base/json.h"
#include "library/audio_fixtures.h"
#include "library/media_fixtures.h"

namespace lirra {
namespace {

class LirraCli : public ::testing::Test {
 protected:
  ProcessResult run(const std::vector<std::string>& args) const {
    ProcessResult result = testing::run_program(testing::app_dir() / "lirra-cli", args, env_);
    EXPECT_TRUE(result.started) << result.start_error;
    return result;
  }
  Json run_json(std::vector<std::string> args) {
    args.push_back("--json");
    const ProcessResult result = run(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return parse_json(result.out).value_or(Json());
  }
  fs::path data() const { return home_.path() / "LirraTTS-Data"; }
  fs::path tone(const std::string& name) {
    return testing::write_tone(files_.path() / name, 1.0, 44100);
  }

  TempDir home_;
  testing::CleanEnv env_{home_.path()};
  TempDir files_;
};

TEST_F(LirraCli, SoundsAddListAndJson) {
  const auto added = run({"sounds", "add", "Air horn!", tone("horn.wav").string()});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  const std::string path = (data() / "sounds" / "Air_horn.wav").string();
  EXPECT_EQ(added.out, "Air horn!\t1\t" + path + "\n");
  ASSERT_EQ(run({"sounds", "volume", "Air horn!", "1.5"}).exit_code, 0);
  EXPECT_EQ(run({"sounds", "list"}).out, "Air horn!\t1.5\t" + path + "\n");
  const Json list = run_json({"sounds", "list"});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Air horn!");
  EXPECT_EQ(list[0]["volume"], 1.5);
  EXPECT_EQ(list[0]["path"], path);
}

TEST_F(LirraCli, VoicesAddVolumeRemove) {
  ASSERT_EQ(run({"voices", "add", "Anna", tone("anna.mp3").string()}).exit_code, 0);
  ASSERT_EQ(run({"voices", "volume", "Anna", "9"}).out, "Anna\t2\n");
  const Json list = run_json({"voices", "list"});
  const auto clone =
      std::find_if(list.begin(), list.end(), [](const Json& v) { return v["kind"] == "clone"; });
  ASSERT_NE(clone, list.end());
  EXPECT_EQ((*clone)["name"], "Anna");
  EXPECT_EQ((*clone)["volume"], 2.0);
  EXPECT_TRUE(fs::exists(data() / "voices" / "Anna.orig.mp3"));
  EXPECT_EQ(run({"voices", "remove", "Anna"}).exit_code, 0);
  const auto again = run({"voices", "remove", "Anna"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "error: no saved voice named 'Anna'\n");
}

// A streamer reads what the recogniser heard and corrects it.
TEST_F(LirraCli, VoicesTranscriptShowsAndCorrects) {
  ASSERT_EQ(run({"voices", "add", "Anna", tone("anna.wav").string()}).exit_code, 0);
  EXPECT_EQ(run({"voices", "transcript", "Anna"}).out, "\n");  // not transcribed yet
  const auto corrected = run({"voices", "transcript", "Anna", " hello this", "is me "});
  EXPECT_EQ(corrected.exit_code, 0) << corrected.err;
  EXPECT_EQ(corrected.out, "hello this is me\n");
  EXPECT_EQ(run({"voices", "transcript", "Anna"}).out, "hello this is me\n");
  EXPECT_EQ(run_json({"voices", "transcript", "Anna"}),
            (Json{{"name", "Anna"}, {"transcript", "hello this is me"}}));
  const Json manifest = parse_json(*read_file(data() / "voices" / "voices.json")).value_or(Json());
  EXPECT_EQ(manifest.at(0).value("transcript", ""), "hello this is me");
  EXPECT_EQ(manifest.at(0).value("transcript_edited", false), true);
  EXPECT_EQ(run({"voices", "transcript", "Female 1"}).out,
            "Moi kaikki! Tervetuloa striimiin. Hello everyone, welcome to the stream tonight.\n");

  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } refused[] = {
      {{"voices", "transcript"}, 2, "error: missing NAME\n"},
      {{"voices", "transcript", "Nobody"}, 1, "error: no voice named 'Nobody'\n"},
      {{"voices", "transcript", "Nobody", "hi"}, 1, "error: no saved voice named 'Nobody'\n"},
      {{"voices", "transcript", "Female 1", "hi"},
       1,
       "error: the transcript of preset 'Female 1' cannot be changed\n"},
  };
  for (const auto& c : refused) {
    const ProcessResult result = run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args.size();
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(LirraCli, ErrorsPrintTheLibraryMessage) {
  write_file_atomic(files_.path() / "clip.mov", "mov");
  write_file_atomic(files_.path() / "notes.wav", "just text");
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err_start;
  } cases[] = {
      {{"media", "add", "X", (files_.path() / "clip.mov").string()},
       1,
       "error: unsupported media type '.mov' -- use a gif/apng/webp/png or mp4/webm\n"},
      {{"sounds", "add", "X", (files_.path() / "notes.wav").string()},
       1,
       "error: Couldn't read audio from notes.wav. The file may be corrupt or not an audio file."},
      {{"bits", "add", "T", "shout:x", "100"}, 2, "error: ACTION must be"},
      {{"bits", "add", "T", "sound:x", "7"}, 2, "error: BITS must be one of 5, 10, 25"},
      {{"bits", "image", "4", (files_.path() / "notes.wav").string()},
       1,
       "error: no Bits alert with id 4\n"},
      {{"media", "set", "Nope", "--size", "20"}, 1, "error: no media alert named 'Nope'\n"},
      {{"voices", "fly"}, 2, "error: unknown subcommand\nusage: lirra-cli voices list"},
      {{"blocklist", "preset", "German"}, 1, "error: no starter list named 'German'"},
  };
  for (const auto& c : cases) {
    const ProcessResult result = run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(result.err.rfind(c.err_start, 0), 0u) << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(fs::exists(data() / "media" / "X.mov"));
}

// A write that fails (here: a full disk, as a file-size limit of 0 makes every write fail) is an
// error with a non-zero exit, and the stores keep what they held.
TEST_F(LirraCli, FailedWritesAreErrors) {
  ASSERT_EQ(run({"sounds", "add", "Ding", tone("ding.wav").string()}).exit_code, 0);
  ASSERT_EQ(run({"voices", "add", "Anna", tone("anna.wav").string()}).exit_code, 0);
  write_file_atomic(files_.path() / "party.gif", "GIF89a");
  ASSERT_EQ(run({"media", "add", "Party", (files_.path() / "party.gif").string()}).exit_code, 0);
  ASSERT_EQ(run({"bits", "add", "Cheer", "voice:", "100"}).exit_code, 0);
  ASSERT_EQ(run({"blocklist", "add", "spam"}).exit_code, 0);
  const auto snapshot = [&] {
    std::string all;
    for (const char* file : {"sounds/sounds.json", "voices/voices.json", "media/media.json",
                             "bits_alerts.json", "blocklist.json"}) {
      all += read_file(data() / file).value_or("(missing)");
    }
    return all;
  };
  const std::string before = snapshot();
  const std::vector<std::string> commands[] = {
      {"sounds", "volume", "Ding", "1.5"},
      {"voices", "volume", "Anna", "0.5"},
      {"voices", "transcript", "Anna", "what it says"},
      {"media", "set", "Party", "--size", "20"},
      {"bits", "add", "More", "voice:", "100"},
      {"bits", "remove", "1"},
      {"blocklist", "add", "eggs"},
      {"sounds", "remove", "Ding"},
  };
  for (const auto& command : commands) {
    std::vector<std::string> args{"-c", "ulimit -f 0; trap '' XFSZ; exec \"$0\" \"$@\"",
                                  (testing::app_dir() / "lirra-cli").string()};
    args.insert(args.end(), command.begin(), command.end());
    const ProcessResult result = testing::run_program("/bin/sh", args, env_);
    EXPECT_EQ(result.exit_code, 1) << command[0] << " " << command[1] << ": " << result.out;
    EXPECT_EQ(result.out, "") << command[0] << " " << command[1];
    EXPECT_EQ(result.err.rfind("error: could not save ", 0), 0u) << result.err;
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(fs::exists(data() / "sounds" / "Ding.wav"));

  env_.set("LIRRA_BITS_FILE", "/dev/null/bits.json");
  const ProcessResult unwritable = run({"bits", "add", "Cheer", "voice:", "100"});
  EXPECT_EQ(unwritable.exit_code, 1);
  EXPECT_EQ(unwritable.out, "");
}

// Anything that is not a regular file is refused at once (a named pipe would block for ever).
TEST_F(LirraCli, AddsRefuseWhatIsNotARegularFile) {
  const fs::path pipe = files_.path() / "clip.gif";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(run({"bits", "add", "Cheer", "voice:", "100"}).exit_code, 0);
  const std::vector<std::string> commands[] = {
      {"sounds", "add", "X", pipe.string()},          {"voices", "add", "X", pipe.string()},
      {"media", "add", "X", pipe.string()},           {"bits", "image", "1", pipe.string()},
      {"sounds", "add", "X", files_.path().string()},
  };
  for (const auto& command : commands) {
    const ProcessResult result = run(command);
    EXPECT_EQ(result.exit_code, 1) << command[0];
    EXPECT_NE(result.err.find("is not a regular file"), std::string::npos) << result.err;
  }
}

// Decoder and image-library warnings go to lirra.log: a script reads one line, ours.
TEST_F(LirraCli, LibraryWarningsStayOffStandardError) {
  QImage image(64, 64, QImage::Format_ARGB32);
  image.fill(Qt::red);
  const fs::path png = files_.path() / "whole.png";
  ASSERT_TRUE(image.save(QString::fromStdString(png.string())));
  // Damaged pixel data, whole otherwise: libpng complains while Qt decodes it.
  std::string bytes = read_file(png).value();
  for (size_t i = 60; i < bytes.size() - 20; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  write_file_atomic(files_.path() / "cut.png", bytes);
  ASSERT_EQ(run({"bits", "add", "Cheer", "voice:", "100"}).exit_code, 0);
  const ProcessResult result = run({"bits", "image", "1", (files_.path() / "cut.png").string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err.rfind("error: not a usable image: ", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

TEST_F(LirraCli, MediaAddSetAndProbe) {
  using namespace lirra::testing;
  const fs::path clip = files_.path() / "clip.mp4";
  write_file_atomic(clip, ftyp() + box("moov", mvhd_v0(1000, 12345)));
  EXPECT_EQ(run({"media", "probe", clip.string()}).out, "12.345\n");
  ASSERT_EQ(run({"sounds", "add", "Ding", tone("ding.wav").string()}).exit_code, 0);
  ASSERT_EQ(run({"media", "add", "Party", clip.string()}).exit_code, 0);
  const auto set = run({"media", "set", "Party", "--position", "top-left", "--size", "25%",
                        "--duration", "auto", "--sound", "Ding"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "Party\tvideo\ttop-left\t25\t0\tDing\t12.345\t" +
                         (data() / "media" / "Party.mp4").string() + "\n");
  EXPECT_EQ(run({"media", "set", "Party", "--position", "left"}).exit_code, 2);
}

TEST_F(LirraCli, BitsAlertWithTileImage) {
  QImage image(1024, 256, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  const fs::path png = files_.path() / "tile.png";
  ASSERT_TRUE(image.save(QString::fromStdString(png.string())));
  EXPECT_EQ(run({"bits", "add", "Big cheer", "voice:", "500"}).out,
            "1\tBig cheer\tvoice:\t500\tenabled\t-\n");
  ASSERT_EQ(run({"bits", "image", "1", png.string()}).exit_code, 0);
  const Json list = run_json({"bits", "list"});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["image"], (data() / "bits_images" / "alert_1.png").string());
  EXPECT_EQ(list[0]["imageVersion"], 1);
  EXPECT_EQ(run({"bits", "image", "1", "--clear"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(data() / "bits_images" / "alert_1.png"));
}

TEST_F(LirraCli, BlocklistAndDecode) {
  EXPECT_EQ(run({"blocklist", "add", "Spam"}).out, "added\tSpam\n");
  EXPECT_EQ(run({"blocklist", "check", "so", "SPAMMY"}).out, "blocked\tSpam\n");
  EXPECT_EQ(run({"blocklist", "preset", "English"}).out,
            "Added 25 word(s) from the English starter list.\n");
  EXPECT_EQ(run({"blocklist", "preset", "English"}).out,
            "All English starter words are already in your list.\n");
  EXPECT_EQ(run_json({"blocklist", "check", "hello"}),
            Json({{"blocked", false}, {"word", nullptr}}));

  const fs::path out = files_.path() / "out.wav";
  EXPECT_EQ(run({"decode", tone("in.mp3").string(), "--out", out.string()}).out,
            "44100 Hz\t1.000 s\t44100 samples\t" + out.string() + "\n");
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(LirraCli, ViewersVoiceNickListClear) {
  ASSERT_EQ(run({"voices", "add", "Anna", tone("anna.wav").string()}).exit_code, 0);
  EXPECT_EQ(run({"viewers", "voice", "@Gh0st_X", "Anna"}).out, "gh0st_x\tAnna\t-\n");
  EXPECT_EQ(run({"viewers", "nick", "gh0st_x", "Big", "Ghost"}).out, "gh0st_x\tAnna\tBig Ghost\n");
  EXPECT_EQ(run({"viewers", "voice", "ann", "Random"}).out, "ann\tRandom\t-\n");
  EXPECT_EQ(run({"viewers", "list"}).out, "gh0st_x\tAnna\tBig Ghost\nann\tRandom\t-\n");
  EXPECT_EQ(run_json({"viewers", "list"})[0],
            Json({{"login", "gh0st_x"}, {"voice", "Anna"}, {"nick", "Big Ghost"}}));
  EXPECT_EQ(run({"viewers", "clear", "ANN"}).out, "cleared\tann\n");

  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } cases[] = {
      {{"viewers", "voice", "ann", "Nobody"},
       1,
       "error: no voice named 'Nobody' (see lirra-cli voices list)\n"},
      {{"viewers", "clear", "ann"}, 1, "error: no viewer 'ann'\n"},
      {{"viewers", "voice", "ann"}, 2, "error: wrong number of arguments\n"},
      {{"viewers", "nick", " @ ", "X"}, 2, "error: LOGIN must not be empty\n"},
      {{"viewers", "rename"}, 2, "error: unknown subcommand\n"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[1];
    EXPECT_TRUE(result.err.starts_with(c.err)) << result.err;
  }
  EXPECT_EQ(run({"viewers", "list"}).out, "gh0st_x\tAnna\tBig Ghost\n");
}

}  // namespace
}  // namespace lirra
