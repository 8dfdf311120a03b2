// Library hot paths.
//
// Blocklist: every live line is screened with is_blocked, which reads blocklist.json afresh.
// The target is under 1 ms median for a 500-character line against 2,000 words, file read
// included. Baselines in the same run: reading the file's bytes alone, and parsing it alone.
//
// Probing: a video's length comes from its header; a 2 GiB MP4 whose moov follows the mdat
// must be probed reading under 64 KiB (counter "bytes_read"). Baseline: one 64 KiB read of the
// same file. A 50 MB file of 8-byte boxes shows the worst case of the box walk.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "library/blocklist.h"
#include "library/manifest.h"
#include "library/media_probe.h"

namespace {

namespace fs = std::filesystem;
using namespace lirra;

// A data folder of its own for the whole run.
const fs::path& bench_home() {
  static const TempDir dir("lirra_bench_");
  static const bool set = (::setenv("XDG_DATA_HOME", dir.path().c_str(), 1), true);
  (void)set;
  return dir.path();
}

std::string random_word(std::mt19937& rng, size_t min_len, size_t max_len) {
  std::uniform_int_distribution<size_t> len(min_len, max_len);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string word(len(rng), 'a');
  for (char& c : word) c = static_cast<char>(letter(rng));
  return word;
}

// 2,000 words of 6 to 12 letters with a digit in them, so none occurs in the line and every
// word is tried: the slowest case.
void write_blocklist() {
  bench_home();
  std::mt19937 rng(7);
  Json words = Json::array();
  for (int i = 0; i < 2000; ++i) words.push_back(random_word(rng, 5, 11) + std::to_string(i % 10));
  library::write_manifest(blocklist::file_path(), words);
}

std::string chat_line() {
  std::mt19937 rng(11);
  std::string line;
  while (line.size() < 500) line += random_word(rng, 2, 9) + (line.size() % 7 == 0 ? "! " : " ");
  line.resize(500);
  return line;
}

void BM_IsBlocked(benchmark::State& state) {
  write_blocklist();
  const std::string line = chat_line();
  for (auto _ : state) benchmark::DoNotOptimize(blocklist::is_blocked(line));
}
BENCHMARK(BM_IsBlocked)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

// The matching alone, against a list already in memory.
void BM_FirstBlockedInMemory(benchmark::State& state) {
  write_blocklist();
  const auto words = blocklist::list_words();
  const std::string line = chat_line();
  for (auto _ : state) benchmark::DoNotOptimize(blocklist::first_blocked(line, words));
}
BENCHMARK(BM_FirstBlockedInMemory)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_BaselineReadBlocklistBytes(benchmark::State& state) {
  write_blocklist();
  for (auto _ : state) benchmark::DoNotOptimize(read_file(blocklist::file_path()));
}
BENCHMARK(BM_BaselineReadBlocklistBytes)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_BaselineParseBlocklist(benchmark::State& state) {
  write_blocklist();
  for (auto _ : state) benchmark::DoNotOptimize(read_json_file(blocklist::file_path()));
}
BENCHMARK(BM_BaselineParseBlocklist)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

std::string be(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

std::string box(const std::string& type, const std::string& payload) {
  return be(8 + payload.size(), 4) + type + payload;
}

// ftyp, a 2 GiB mdat with a 64-bit size (a hole in the file), then moov with mvhd.
fs::path sparse_mp4() {
  static const fs::path path = [] {
    const fs::path file = bench_home() / "sparse.mp4";
    const std::string ftyp = box("ftyp", "isom" + be(512, 4) + "isommp41");
    const std::uint64_t mdat = (std::uint64_t{2} << 30) + 16;
    const std::string head = ftyp + be(1, 4) + "mdat" + be(mdat, 8);
    const std::string mvhd = box("mvhd", be(0, 4) + be(0, 4) + be(0, 4) + be(1000, 4) +
                                             be(60000, 4) + std::string(80, '\0'));
    const std::string moov = box("moov", mvhd + box("trak", std::string(2000, '\0')));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::pwrite(fd, head.data(), head.size(), 0) < 0 ||
        ::pwrite(fd, moov.data(), moov.size(), static_cast<off_t>(ftyp.size() + mdat)) < 0) {
      std::abort();
    }
    ::close(fd);
    return file;
  }();
  return path;
}

void BM_ProbeSparse2GiBMp4(benchmark::State& state) {
  const fs::path file = sparse_mp4();
  std::uint64_t bytes_read = 0;
  for (auto _ : state) {
    auto source = media::FileSource::open(file);
    benchmark::DoNotOptimize(media::mp4_duration(*source));
    bytes_read = source->bytes_read();
  }
  state.counters["bytes_read"] = static_cast<double>(bytes_read);
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_ProbeSparse2GiBMp4)->Unit(benchmark::kMicrosecond);

void BM_BaselineRead64KiB(benchmark::State& state) {
  const fs::path file = sparse_mp4();
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    benchmark::DoNotOptimize(::pread(fd, buffer.data(), buffer.size(), 0));
    ::close(fd);
  }
}
BENCHMARK(BM_BaselineRead64KiB)->Unit(benchmark::kMicrosecond);

// A hostile file: 50 MB of 8-byte boxes and no moov.
void BM_ProbeTinyBoxes50MB(benchmark::State& state) {
  const fs::path file = bench_home() / "tiny_boxes.mp4";
  std::string bytes;
  bytes.reserve(50'000'000);
  const std::string free_box = be(8, 4) + "free";
  while (bytes.size() < 50'000'000) bytes += free_box;
  write_file_atomic(file, bytes);
  std::uint64_t bytes_read = 0;
  for (auto _ : state) {
    auto source = media::FileSource::open(file);
    benchmark::DoNotOptimize(media::mp4_duration(*source));
    bytes_read = source->bytes_read();
  }
  state.counters["bytes_read"] = static_cast<double>(bytes_read);
}
BENCHMARK(BM_ProbeTinyBoxes50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
